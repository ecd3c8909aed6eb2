// The helper's entry: read the request, serve it, print the one result line.

#include "app/capture/helper/helper.hpp"

#include "core/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qy::app::capture::helper {

namespace {

constexpr std::string_view k_target = "quillotype::capture::helper";

Result<std::string> read_request_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("{} (os error {})", std::strerror(errno), errno);
    std::string bytes;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return fail("{} (os error {})", std::strerror(err), err);
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        if (bytes.size() > k_max_request_bytes) {
            ::close(fd);
            return fail("request file is larger than {} bytes", k_max_request_bytes);
        }
    }
    ::close(fd);
    return bytes;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nobody reads the answer any more
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

Result<HelperRequest> parse_request(std::string_view bytes) { return decode_request(bytes); }

HelperResponse read_and_run(const std::string& request_path) {
    auto parsed = [&]() -> Result<HelperRequest> {
        auto bytes = QY_TRY(read_request_file(request_path));
        return parse_request(bytes);
    }();
    if (!parsed) return HelperResponse::error("bad helper request: " + parsed.error().to_string());
    return run_request(*parsed);
}

HelperResponse run_request(const HelperRequest& request) {
    // The overlay and the capture session windows are served here once they
    // exist; until then every request is refused in so many words.
    (void)request;
    log::warn(k_target, "capture requests cannot be served by this build yet");
    return HelperResponse::error("screen capture is not available in this build yet");
}

void run(const std::string& request_path) {
    const HelperResponse response = read_and_run(request_path);
    std::string line = result_line(response);
    line.push_back('\n');
    std::fflush(stdout);
    write_all(STDOUT_FILENO, line);
    // Worker threads may still run: leave without static destructors.
    std::_Exit(0);
}

bool ResultSlot::offer(HelperResponse response) {
    std::lock_guard lock(m_mutex);
    if (m_response) return false;
    m_response = std::move(response);
    return true;
}

std::optional<HelperResponse> ResultSlot::take() {
    std::lock_guard lock(m_mutex);
    std::optional<HelperResponse> out = std::move(m_response);
    m_response.reset();
    return out;
}

}  // namespace qy::app::capture::helper
