#pragma once
// The recorder toolbar's rules that need no window: the options it hands the
// pipeline, where it goes beside the region, its size, its texts and the
// colour of the frame round the region.

#include "app/capture/helper/protocol.hpp"
#include "app/capture/helper/recording.hpp"
#include "app/shell/palette.hpp"
#include "app/shell/theme.hpp"
#include "capture/types.hpp"
#include "core/model/presets.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qy::app::capture_ui::helper {

inline constexpr float k_toolbar_width = 470, k_toolbar_height = 58;
inline constexpr float k_wide_toolbar_width = 575, k_wide_toolbar_height = 100;
inline constexpr float k_error_line_height = 22;

inline constexpr shell::Color32 k_recording_red = shell::k_recording;
inline constexpr shell::Color32 k_paused_amber = shell::k_recording_paused;
inline constexpr shell::Color32 k_waiting_orange = shell::k_recording_waiting;

// The pipeline's options for the toolbar's current video options: the frame
// rate held to 5..60, the webcam size to 0.08..0.5, the microphone "default"
// when it is on without a device.
RecordOptions record_options(const std::string& output, const core::VideoOptions& video, const core::IRect& region);

// A window of width × height next to the region: below it, else above it,
// else 8 px above the bottom of its monitor; centred on it, kept 4 px inside
// the monitor's sides. The monitor is the one under the region's centre
// (1920 × 1080 at the origin without one).
core::Point place_near(const core::IRect& region, float width, float height,
                       const std::optional<qy::capture::MonitorInfo>& monitor);
// The monitor under the region's centre, of `monitors`.
std::optional<qy::capture::MonitorInfo> monitor_for(const core::IRect& region,
                                                    const std::vector<qy::capture::MonitorInfo>& monitors);

struct ToolbarSize {
    float width = k_toolbar_width, height = k_toolbar_height;
    bool operator==(const ToolbarSize&) const = default;
};
// Wide while drawing on the screen or while the idle webcam options are
// open; 22 higher with an error.
ToolbarSize toolbar_size(bool wide, bool has_error);

// "{minutes}:{seconds:04.1}" of a time in seconds, negatives as 0; rounded to
// tenths first, so 59.96 reads "1:00.0", not "0:60.0".
std::string timer_text(double seconds);

// "Recording starts in {n}", n the whole seconds left rounded up.
std::string countdown_text(float remaining);

// The frame round the region: red while recording, amber while paused,
// orange before the recording runs and while it is finished.
enum class BorderState : std::uint8_t { Waiting, Recording, Paused };
shell::Color32 border_color(BorderState state);

}  // namespace qy::app::capture_ui::helper
