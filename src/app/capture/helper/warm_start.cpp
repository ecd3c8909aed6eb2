// The warm start: open the request pipe, prepare the windows, wait.

#include "app/capture/helper/warm_start.hpp"

#include "app/capture/helper/helper.hpp"
#include "app/capture/helper/recorder_window.hpp"
#include "app/capture/helper/select.hpp"
#include "app/frame/frame.hpp"
#include "app/frame/window.hpp"
#include "app/frame/window_system.hpp"
#include "app/shell/palette.hpp"
#include "app/shell/recorder_fonts.hpp"
#include "app/capture/webcam_ui.hpp"
#include "capture/screen/monitors.hpp"
#include "capture/video/audio/recorder.hpp"
#include "core/basics/log.hpp"
#include "core/basics/readiness.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

namespace qy::app::capture_ui::helper {

namespace {

constexpr std::string_view k_target = "quillotype::capture::helper";
// While it waits the helper reads its window-system events now and then, so
// none pile up at the server for a helper that waits for hours.
constexpr int k_event_period_ms = 10'000;

// What the toolbar's window holds: until its request comes, one small fill,
// so priming meets the renderer's drawing path for this window; then the
// request's own application, to which it hands every call.
class Placeholder final : public frame::App {
public:
    // The first window of the warm frame fills the atlas its windows share:
    // with the toolbar's faces and the overlay's, kept for the toolbar when
    // the request is its own.
    Placeholder() { shell::install_recorder_fonts(); }

    void logic(frame::Context& ctx) override {
        if (m_app) m_app->logic(ctx);
    }
    void ui(frame::Context& ctx) override {
        if (m_app) return m_app->ui(ctx);
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(8, 8),
                                                      shell::to_imgui(shell::k_session_panel));
    }
    void save(frame::Context& ctx) override {
        if (m_app) m_app->save(ctx);
    }
    void on_exit(frame::Context& ctx) override {
        if (m_app) m_app->on_exit(ctx);
    }
    std::unique_ptr<frame::App> m_app;
};

// What the warm-up left for the request. The helper's main thread only.
struct Warm {
    OverlayWindows overlay;
    std::unique_ptr<frame::Frame> frame;
    // The recorder toolbar's hidden window, on the overlay's frame (or on
    // `frame` when the overlay's windows did not open), and its options.
    std::optional<frame::WindowId> session;
    frame::WindowOptions session_options;
    Placeholder* placeholder = nullptr;  // the window's application
};

Warm& warm() {
    static Warm w;
    return w;
}

Error os_error(int err) { return error("{} (os error {})", std::strerror(err), err); }

// The request pipe. The helper's end when the application goes away first
// is watched for the whole run (helper.cpp).
class RequestPipe {
public:
    explicit RequestPipe(int fd) : m_fd(fd) {}
    ~RequestPipe() { ::close(m_fd); }
    RequestPipe(const RequestPipe&) = delete;
    RequestPipe& operator=(const RequestPipe&) = delete;

    // Whether the request has begun to arrive, after waiting up to
    // `timeout_ms` (-1: as long as it takes).
    bool arrived(int timeout_ms) {
        pollfd fd{m_fd, POLLIN, 0};
        for (;;) {
            const int n = ::poll(&fd, 1, timeout_ms);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return true;  // the read reports what is wrong
            return (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        }
    }

    // Whether the request has come and asks for something other than a
    // selection: the overlay's windows are then of no use to it. It is read
    // for that, and kept for take_request().
    bool other_than_selection_came() {
        if (!m_request && !arrived(0)) return false;
        if (!m_request) m_request = read_all();
        if (!*m_request) return true;  // its reader reports what is wrong
        auto decoded = decode_request(**m_request);
        return !decoded || !std::holds_alternative<SelectRequest>(*decoded);
    }

    // The request: the one read already, or everything the application
    // writes until it closes its end.
    Result<std::string> take_request() {
        if (m_request) return std::move(*std::exchange(m_request, std::nullopt));
        return read_all();
    }

private:
    Result<std::string> read_all() {
        std::string bytes;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0) {
                bytes.append(buf, static_cast<std::size_t>(n));
                if (bytes.size() > k_max_request_bytes)
                    return fail("the request is larger than {} bytes", k_max_request_bytes);
                continue;
            }
            if (n == 0) return bytes;
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return fail(os_error(errno));
            pollfd fd{m_fd, POLLIN, 0};
            (void)::poll(&fd, 1, -1);
        }
    }

    int m_fd;
    std::optional<Result<std::string>> m_request;
};

frame::Frame* warm_frame_now() {
    if (frame::Frame* f = warm().overlay.frame()) return f;
    return warm().frame.get();
}

// The recorder toolbar's window, hidden; placed when its request comes.
void open_session_ahead() {
    frame::Frame* f = warm_frame_now();
    if (!f) return;
    frame::WindowOptions options = recorder_window(core::IRect{0, 0, 1, 1}, std::nullopt);
    options.visible = false;
    auto id = f->open_window(options, [](frame::Context&) {
        auto app = std::make_unique<Placeholder>();
        warm().placeholder = app.get();
        return app;
    });
    if (!id) return;  // the toolbar opens its own window as without
    warm().session = *id;
    warm().session_options = options;
    readiness::report("toolbar window opened ahead");
    f->prime_window(*id);
    log_timing("session window opened ahead");
}

// The toolbar lists the audio inputs and the cameras before it opens; a
// listing is a sound-server round trip, or a server started for it. Listed
// here on a thread of their own (a request may come meanwhile), the toolbar
// finds them answered from the listings' caches (the audio one refreshes
// itself while the toolbar is up).
void list_devices_ahead() {
    try {
        std::thread([] {
            (void)qy::capture::video::audio::input_devices();
            (void)webcam_ui::cameras();
        }).detach();
    } catch (const std::system_error&) {
        // The toolbar lists them itself.
    }
}

// Whether a window asked for is the one opened ahead but for its place.
bool same_but_place(const frame::WindowOptions& a, const frame::WindowOptions& b) {
    return a.title == b.title && a.app_id == b.app_id && a.width == b.width && a.height == b.height &&
           a.transparent == b.transparent && a.decorated == b.decorated && a.resizable == b.resizable &&
           a.always_on_top == b.always_on_top && a.fullscreen == b.fullscreen && a.min_width == b.min_width &&
           a.min_height == b.min_height && a.memory_name == b.memory_name && !a.icon && !b.icon;
}

// Each step stops short when the request is already there: it goes on with
// what is ready, and the request's own windows do the rest as they would in
// a helper started for it.
void warm_up(RequestPipe& pipe) {
    if (pipe.arrived(0)) return;
    list_devices_ahead();
    prepare_freezing();
    auto frame = frame::Frame::create();
    // A frame that cannot start fails again, with its message, when the
    // request opens its window.
    if (!frame) return;
    log_timing("frame created");
    warm().frame = std::move(*frame);
    // The toolbar's small window first: its request comes moments after the
    // region was chosen in the helper before this one, often while this one
    // still warms up.
    if (pipe.arrived(0)) return;
    open_session_ahead();
    if (pipe.arrived(0)) return;
    auto monitors = qy::capture::screen::monitors();
    if (!monitors || monitors->empty()) return;
    // A request that comes meanwhile stops what it has no use for: a
    // recording's toolbar, shown as soon as the region is chosen, would
    // otherwise wait for full-screen windows and their priming frames.
    const auto other_came = [&] { return pipe.other_than_selection_came(); };
    if (auto windows = open_overlay_windows(*monitors, std::move(warm().frame), other_came)) {
        if (windows->complete()) {
            warm().overlay = std::move(*windows);
            if (!pipe.arrived(0)) warm().overlay.prime(other_came);
            // The windows' frames go to the server through images made in
            // the priming frames; mapped in the server now, not after the
            // press.
            if (!pipe.arrived(0)) frame::map_shared_images_in_server();
        } else {
            // The toolbar's window stays on the frame, the others close.
            warm().frame = windows->release_frame();
        }
    } else {
        // The toolbar's window went with the frame.
        warm().session.reset();
        warm().placeholder = nullptr;
    }
}

}  // namespace

bool is_request_pipe(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

Result<std::string> await_request(const std::string& pipe_path) {
    // Opened at once, so the application can write the request even while
    // the warm-up runs.
    const int fd = ::open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    // Held while this process lives, so the temporary folder's sweep keeps
    // the pipe of a helper that waits longer than its age limit.
    (void)::flock(fd, LOCK_SH | LOCK_NB);
    RequestPipe pipe(fd);
    warm_up(pipe);
    log_timing("helper warm");
    if (!pipe.arrived(0)) {
        // The warm-up's passing buffers (font baking, priming frames) go back
        // to the system rather than staying with a helper that may wait for
        // hours.
        ::malloc_trim(0);
        readiness::report("capture helper waiting");
        while (!pipe.arrived(k_event_period_ms)) {
            if (!warm().overlay.empty()) warm().overlay.poll_events();
            if (warm().frame) warm().frame->poll_events();
        }
    }
    auto bytes = pipe.take_request();
    log_timing("request read");
    return bytes;
}

OverlayWindows take_warm_overlay_windows() {
    // The toolbar's window goes: the overlay's frame runs until its own
    // windows are gone. Closed while the settle wait runs, it costs nothing.
    // When the request came before the overlay's windows opened, it is on
    // the warm frame the overlay's windows are then opened on.
    const auto session = std::exchange(warm().session, std::nullopt);
    warm().placeholder = nullptr;
    if (frame::Frame* f = warm_frame_now(); f && session) f->close_window(*session);
    return std::move(warm().overlay);
}

namespace {

enum class SessionWindow : std::uint8_t { Close, Keep };

// The warm frame with the overlay's windows closed, and the toolbar's
// window too unless it is kept.
std::unique_ptr<frame::Frame> release_warm_frame(SessionWindow session_window) {
    const bool keep_session = session_window == SessionWindow::Keep;
    std::unique_ptr<frame::Frame> frame = std::move(warm().frame);
    if (!frame) frame = warm().overlay.release_frame();
    warm().overlay = OverlayWindows();
    const auto session = std::exchange(warm().session, std::nullopt);
    if (frame && session && !keep_session) frame->close_window(*session);
    // The atlas holds the overlay's and the toolbar's faces: kept for the
    // toolbar, and another window bakes what it needs.
    if (frame && !keep_session) frame->font_atlas().Clear();
    return frame;
}

}  // namespace

std::unique_ptr<frame::Frame> take_warm_frame() { return release_warm_frame(SessionWindow::Close); }

std::optional<WarmSessionWindow> take_warm_session_window(const frame::WindowOptions& options,
                                                          const frame::AppFactory& factory) {
    if (!warm().session || !warm().placeholder || !same_but_place(options, warm().session_options))
        return std::nullopt;
    const frame::WindowId id = *warm().session;
    Placeholder* holder = std::exchange(warm().placeholder, nullptr);
    // The overlay's hidden windows close now: in the frame's loop they
    // would be drawn with the toolbar.
    auto frame = release_warm_frame(SessionWindow::Keep);
    log_timing("overlay windows closed");
    frame::Window* w = frame ? frame->window(id) : nullptr;
    if (!w) return std::nullopt;
    // Built as the frame builds a window's application: its contexts current,
    // outside any frame.
    glfwMakeContextCurrent(w->glfw());
    ImGui::SetCurrentContext(w->imgui());
    holder->m_app = factory(w->context());
    log_timing("toolbar made");
    if (!holder->m_app) {
        frame->close_window(id);
        return std::nullopt;
    }
    return WarmSessionWindow{std::move(frame), id};
}

}  // namespace qy::app::capture_ui::helper
