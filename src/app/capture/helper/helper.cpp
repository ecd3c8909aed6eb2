// The helper's entry: read the request, serve it, print the one result line.

#include "app/capture/helper/helper.hpp"

#include "app/capture/helper/countdown.hpp"
#include "app/capture/helper/panoramic_window.hpp"
#include "app/capture/helper/recorder_window.hpp"
#include "app/capture/helper/scrolling_window.hpp"
#include "app/capture/helper/select.hpp"
#include "app/capture/helper/steps_window.hpp"
#include "app/capture/helper/warm_start.hpp"
#include "core/basics/file.hpp"
#include "core/basics/log.hpp"
#include "core/basics/temp_files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace qy::app::capture_ui::helper {

namespace {

constexpr std::string_view k_target = "quillotype::capture::helper";

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nobody reads the answer any more
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The reading end of our standard output is the program's that started us
// (it is handed to no other process): once it is gone, so is the program,
// and nobody would receive the answer. Whatever the helper serves ends then:
// an overlay has nobody to hand its capture to, and a recording's file is
// the program's to adopt, so it is not finished for nobody (what the
// recorder left is swept at the program's next start).
void end_with_the_program(const std::string& request_path) {
    if (::fcntl(STDOUT_FILENO, F_GETFD) == -1) return;  // nothing to watch
    try {
        std::thread([path = request_path] {
            pollfd out{STDOUT_FILENO, 0, 0};
            for (;;) {
                const int n = ::poll(&out, 1, -1);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 || (out.revents & POLLNVAL)) return;
                if (out.revents & (POLLERR | POLLHUP)) break;
            }
            log::info(k_target, "the program that started this helper has ended; so does the helper");
            if (core::is_helper_temp_file(path)) (void)::unlink(path.c_str());
            std::_Exit(0);
        }).detach();
    } catch (const std::system_error&) {
        log::warn(k_target, "cannot watch the program that started this helper");
    }
}

}  // namespace

Result<HelperRequest> parse_request(std::string_view bytes) { return decode_request(bytes); }

HelperResponse read_and_run(const std::string& request_path) {
    // A named pipe: started ahead, the helper warms up while it waits there.
    const bool warm = is_request_pipe(request_path);
    auto parsed = [&]() -> Result<HelperRequest> {
        if (warm) return parse_request(QY_TRY(await_request(request_path)));
        return parse_request(QY_TRY(core::file::read_text(request_path, k_max_request_bytes)));
    }();
    if (!parsed) return HelperResponse::error("bad helper request: " + parsed.error().to_string());
    return run_request(*parsed);
}

HelperResponse run_request(const HelperRequest& request) {
    if (const auto* select = std::get_if<SelectRequest>(&request)) return run_select(*select);
    if (const auto* c = std::get_if<HelperRequest::Countdown>(&request)) return serve_countdown(c->secs);
    if (const auto* s = std::get_if<HelperRequest::StepCapture>(&request)) return serve_steps(s->output_dir);
    if (const auto* p = std::get_if<HelperRequest::Panoramic>(&request))
        return serve_panoramic(p->region, p->output);
    if (const auto* s = std::get_if<HelperRequest::Scrolling>(&request))
        return serve_scrolling(s->region, s->output, s->horizontal);
    if (const auto* r = std::get_if<RecordRequest>(&request)) return serve_record(*r, recording_pipeline());
    log::warn(k_target, "this capture request cannot be served by this build yet");
    return HelperResponse::error("this kind of capture is not available in this build yet");
}

void log_timing(std::string_view step) {
    if (!log::enabled(log::Level::Debug, k_timing_target)) return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    log::debug(k_timing_target, "{} at {} us", step, us);
}

void run(const std::string& request_path) {
    log_timing("helper started");
    end_with_the_program(request_path);
    const HelperResponse response = read_and_run(request_path);
    log_timing("answer ready");
    // Our own request file goes with us, even when the program that wrote it
    // was killed meanwhile; any other path given is left alone.
    if (core::is_helper_temp_file(request_path)) (void)::unlink(request_path.c_str());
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

}  // namespace qy::app::capture_ui::helper
