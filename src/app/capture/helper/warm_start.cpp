// The warm start: open the request pipe, prepare the windows, wait.

#include "app/capture/helper/warm_start.hpp"

#include "app/capture/helper/helper.hpp"
#include "app/frame/frame.hpp"
#include "capture/screen/monitors.hpp"
#include "core/basics/log.hpp"
#include "core/basics/readiness.hpp"
#include "core/basics/temp_files.hpp"

#include <imgui.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qy::app::capture::helper {

namespace {

constexpr std::string_view k_target = "quillotype::capture::helper";
// While it waits the helper reads its window-system events now and then, so
// none pile up at the server for a helper that waits for hours.
constexpr int k_event_period_ms = 10'000;

// What the warm-up left for the request. The helper's main thread only.
struct Warm {
    OverlayWindows overlay;
    std::unique_ptr<frame::Frame> frame;
};

Warm& warm() {
    static Warm w;
    return w;
}

Error os_error(int err) { return error("{} (os error {})", std::strerror(err), err); }

// The request pipe and the helper's standard output, watched together: the
// output loses its reader when the application ends.
class RequestPipe {
public:
    RequestPipe(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {
        // Without a standard output there is nobody to answer and nothing
        // to watch.
        if (::fcntl(STDOUT_FILENO, F_GETFD) == -1) m_output = -1;
    }
    ~RequestPipe() { ::close(m_fd); }
    RequestPipe(const RequestPipe&) = delete;
    RequestPipe& operator=(const RequestPipe&) = delete;

    // Whether the request has begun to arrive, after waiting up to
    // `timeout_ms` (-1: as long as it takes).
    bool arrived(int timeout_ms) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_output, 0, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, timeout_ms);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return true;  // the read reports what is wrong
            if (fds[1].revents & (POLLERR | POLLHUP)) application_gone();
            return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        }
    }

    // Everything the application writes until it closes its end.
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

private:
    [[noreturn]] void application_gone() {
        log::info(k_target, "the program that started this helper has ended; so does the helper");
        if (core::is_helper_temp_file(m_path)) (void)::unlink(m_path.c_str());
        std::_Exit(0);
    }

    int m_fd;
    int m_output = STDOUT_FILENO;
    std::string m_path;
};

// Each step stops short when the request is already there: it goes on with
// what is ready, and the request's own windows do the rest as they would in
// a helper started for it.
void warm_up(RequestPipe& pipe) {
    if (pipe.arrived(0)) return;
    auto frame = frame::Frame::create();
    // A frame that cannot start fails again, with its message, when the
    // request opens its window.
    if (!frame) return;
    log_timing("frame created");
    if (pipe.arrived(0)) {
        warm().frame = std::move(*frame);
        return;
    }
    auto monitors = qy::capture::screen::monitors();
    if (!monitors || monitors->empty()) {
        warm().frame = std::move(*frame);
        return;
    }
    if (auto windows = open_overlay_windows(*monitors, std::move(*frame))) {
        warm().overlay = std::move(*windows);
        if (!pipe.arrived(0)) warm().overlay.prime();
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
    RequestPipe pipe(fd, pipe_path);
    warm_up(pipe);
    log_timing("helper warm");
    if (!pipe.arrived(0)) {
        readiness::report("capture helper waiting");
        while (!pipe.arrived(k_event_period_ms)) {
            if (!warm().overlay.empty()) warm().overlay.poll_events();
            if (warm().frame) warm().frame->poll_events();
        }
    }
    auto bytes = pipe.read_all();
    log_timing("request read");
    return bytes;
}

OverlayWindows take_warm_overlay_windows() { return std::move(warm().overlay); }

std::unique_ptr<frame::Frame> take_warm_frame() {
    std::unique_ptr<frame::Frame> frame = std::move(warm().frame);
    if (!frame) frame = warm().overlay.release_frame();
    warm().overlay = OverlayWindows();
    // The overlay baked only its own few faces; the next window bakes what
    // it needs.
    if (frame) frame->font_atlas().Clear();
    return frame;
}

}  // namespace qy::app::capture::helper
