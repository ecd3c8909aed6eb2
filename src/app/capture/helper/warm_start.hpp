#pragma once
// A helper started ahead of its capture. Its request path is a named pipe:
// while the application idles it brings up the window system, GL and the
// overlay's hidden windows, then waits on the pipe, and the press of a
// shortcut only has to write the request there. The request, its answer and
// the waits that come after it are those of any other helper.

#include "app/capture/helper/overlay_window.hpp"
#include "app/frame/frame.hpp"
#include "core/basics/error.hpp"

#include <memory>
#include <optional>
#include <string>

namespace qy::app::frame {
class Frame;
}  // namespace qy::app::frame

namespace qy::app::capture_ui::helper {

// Whether `path` is a named pipe (a warm start) rather than a request file.
bool is_request_pipe(const std::string& path);

// Opens the pipe, warms up, then waits for the request and returns its bytes
// once the application has closed its end. (When the application goes away
// first, the helper's watch on its standard output ends it: helper.hpp.)
Result<std::string> await_request(const std::string& pipe_path);

// What the warm-up prepared, each taken once by the first window the request
// opens: the overlay's hidden windows, or a frame for any other window (the
// one the overlay's windows were opened on, with them closed). Empty or null
// when nothing was prepared.
OverlayWindows take_warm_overlay_windows();
std::unique_ptr<frame::Frame> take_warm_frame();

// The recorder toolbar's window opened ahead, hidden, on the warm frame,
// when `options` are those it was opened with but for its place: the frame
// (the overlay's windows closed) and the window, now holding the factory's
// application, which the caller moves and shows. None when there is none,
// it differs, or the factory made nothing (the window is closed then).
struct WarmSessionWindow {
    std::unique_ptr<frame::Frame> frame;
    frame::WindowId id = 0;
};
std::optional<WarmSessionWindow> take_warm_session_window(const frame::WindowOptions& options,
                                                          const frame::AppFactory& factory);

}  // namespace qy::app::capture_ui::helper
