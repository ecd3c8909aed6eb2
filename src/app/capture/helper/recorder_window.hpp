#pragma once
// The recorder toolbar: a small bar beside the region that owns one
// recording from the first option switched to the finished file. It starts
// and finishes the pipeline on worker threads, keeps a frame round the
// region coloured by the recording's state, and answers Video, Cancelled or
// Error through the helper's result slot.

#include "app/capture/helper/helper.hpp"
#include "app/capture/helper/recorder_layout.hpp"
#include "app/capture/helper/recorder_workers.hpp"
#include "app/capture/helper/screen_draw.hpp"
#include "app/capture/helper/session_window.hpp"
#include "app/capture/webcam_ui.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qy::app::capture_ui::helper {

namespace rec_state {
struct Idle {};
struct Countdown {
    // From the first frame that shows it: a window slow to open must not
    // eat into the three seconds.
    std::optional<std::chrono::steady_clock::time_point> started;
};
struct Starting {
    std::shared_ptr<StartSlot> slot;
};
struct Recording {
    std::unique_ptr<RecordingRun> recorder;
};
struct Finishing {
    std::shared_ptr<StopSlot> slot;
};
}  // namespace rec_state
using RecState = std::variant<rec_state::Idle, rec_state::Countdown, rec_state::Starting, rec_state::Recording,
                              rec_state::Finishing>;

// What the toolbar is given besides the request: how pipelines start and
// threads are made, the audio inputs and cameras (read once), and where the
// region's monitor is.
struct RecorderSetup {
    PipelineStarter starter;
    Spawner spawn = spawn_detached;
    std::vector<std::string> input_devices;
    std::vector<std::string> cameras;
    std::optional<qy::capture::MonitorInfo> monitor;
};

class RecorderApp final : public SessionApp {
public:
    RecorderApp(const RecordRequest& request, std::shared_ptr<ResultSlot> result, RecorderSetup setup);

    void ui(frame::Context& ctx) override;

    const RecState& state() const { return m_state; }
    const std::optional<std::string>& error() const { return m_error; }
    ToolbarSize size() const { return m_size; }
    const core::VideoOptions& video() const { return m_video; }
    const ScreenDraw* screen_draw() const { return m_screen_draw ? &*m_screen_draw : nullptr; }

private:
    // Every answer goes through here: the first one closes the window.
    void answer(frame::Context& ctx, HelperResponse response);
    void begin();
    void begin_with(RecordOptions options);
    void stop();
    void fit_toolbar(frame::Context& ctx);
    BorderState border_state();

    void idle_ui(frame::Context& ctx);
    void countdown_ui(frame::Context& ctx, rec_state::Countdown& s);
    void starting_ui(frame::Context& ctx, rec_state::Starting& s);
    void recording_ui(frame::Context& ctx, rec_state::Recording& s);
    void finishing_ui(frame::Context& ctx, rec_state::Finishing& s);

    std::string m_output;
    core::VideoOptions m_video;
    core::IRect m_region;
    bool m_countdown = false;
    RecorderSetup m_setup;
    std::optional<std::string> m_error;
    std::optional<ScreenDraw> m_screen_draw;
    RecState m_state;
    ToolbarSize m_size;
    bool m_show_webcam_options = false;
    // A close asked while a worker runs: its result is awaited, then the
    // window closes (a started pipeline is cancelled, a finished file kept).
    bool m_close_when_done = false;
    // An answer found before the window could take it (a refused thread).
    std::optional<HelperResponse> m_pending_answer;
    int m_frames = 0;  // drawn, counted to the second (for the timing record)
    long long m_reported_second = -1;  // the recording's last whole second reported
    bool m_answered = false;
};

// The toolbar's window: beside the region, borderless, on top, see-through
// outside its rounded panel.
frame::WindowOptions recorder_window(const core::IRect& region, const std::optional<qy::capture::MonitorInfo>& monitor);

// Opens the toolbar for the request and runs it until it closes; the frame's
// own error when the window cannot be opened.
Result<void> run_record(const RecordRequest& request, std::shared_ptr<ResultSlot> result, RecorderSetup setup);

// Serves a Record request with the given pipeline starter; waits a moment
// for a worker still finishing a file before answering.
HelperResponse serve_record(const RecordRequest& request, PipelineStarter starter);

// The toolbar's starter while this build has no recording pipeline: every
// start fails with a message saying so.
PipelineStarter unavailable_pipeline();

// The starter of real recordings: the screen, audio and camera pipeline.
PipelineStarter recording_pipeline();

}  // namespace qy::app::capture_ui::helper
