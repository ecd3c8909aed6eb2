#pragma once
// The "qy-capture" thread of a recording: it proves with one grab that the
// screen can be captured, then grabs the region once per frame period of
// the recording clock, paints the screen marks, the click highlight, the
// pointer and the webcam picture into each frame and hands it, with the
// number of the period it was taken in, to the encoder thread. A slow pass
// skips periods instead of drifting; paused time takes no frames and
// leaves no gap.

#include "capture/screen/pointer.hpp"
#include "capture/screen/region_grabber.hpp"
#include "capture/video/marks.hpp"
#include "capture/video/overlay.hpp"
#include "capture/video/recorder/encoder.hpp"
#include "capture/video/recorder/options.hpp"
#include "capture/video/recorder/shared.hpp"
#include "capture/video/recorder/thread.hpp"
#include "capture/video/webcam/feed.hpp"
#include "capture/video/webcam_settings.hpp"
#include "core/basics/channel.hpp"
#include "core/basics/error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qy::capture::video::recorder {

// A started camera feed and how its picture sits in the frames; dropping
// it stops the feed.
struct WebcamSource {
    WebcamFeed feed;
    WebcamSettings settings;
};

// What the thread asks of the world; tests put fakes here. Empty members
// mean the real thing.
struct CaptureEnv {
    std::function<Result<screen::RegionGrabber>(const core::IRect&)> open_grabber;
    std::function<void(std::chrono::nanoseconds)> sleep;
    std::function<std::optional<core::IPoint>()> cursor_position;
    std::function<screen::Buttons()> mouse_buttons;
};

// What a recording paints into a grabbed frame, in this order: the screen
// marks, the click highlight, the pointer and the webcam picture. It keeps
// between frames the marks layer (rendered again only for a new version or
// frame size), the pointer sprite (redrawn when the scale moves by more
// than 0.01) and the click state.
class FrameComposer {
public:
    // `region`: the recorded region in screen units, for pointer positions.
    // Empty pointer queries mean the real ones.
    FrameComposer(const RecordOptions& options, const core::IRect& region, const CaptureEnv& env,
                  overlay::ClickHighlight::Clock click_clock);

    void compose(const FramePixels& frame, const MarksSnapshot& marks,
                 const WebcamSource* webcam);

private:
    struct MarksCache {
        std::uint64_t version = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::optional<marks::MarkLayer> layer;
    };

    bool m_cursor;
    bool m_clicks;
    core::IRect m_region;
    std::function<std::optional<core::IPoint>()> m_cursor_position;
    std::function<screen::Buttons()> m_mouse_buttons;
    bool m_one_query;  // both queries are the real ones
    overlay::ClickHighlight m_click;
    overlay::PointerOverlay m_pointer;
    MarksCache m_marks;
};

// One answer from the thread once it knows whether the screen can be
// captured: the test grab's frame, on which the encoder warms up.
using Handshake = Result<ScreenFrame>;
using HandshakeSender = core::Sender<Handshake>;

struct CaptureJob {
    HandshakeSender handshake;
    FrameSender frames;
    RecordOptions options;
    std::optional<WebcamSource> webcam;
    std::shared_ptr<Shared> shared;
    std::uint32_t frame_rate = 1;  // 1 to 60
    CaptureEnv env;
};

// A pass that sees this many failed grabs in a row ends the recording.
inline constexpr int k_max_failed_grabs = 50;

// The thread's body: handshake, frames until `stop`, the length limit, a
// lasting capture failure or the encoder's end, then Msg::End.
void run_capture(CaptureJob job);

using CaptureThread = JoinHandle<Done>;

// Starts run_capture on "qy-capture"; "spawning capture thread: {reason}".
Result<CaptureThread> spawn_capture(CaptureJob job);

}  // namespace qy::capture::video::recorder
