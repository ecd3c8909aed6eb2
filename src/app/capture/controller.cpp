// The capture controller and its runner threads: one helper process per
// request, its single answer sent back to the GUI thread.

#include "app/capture/controller.hpp"

#include "app/capture/helper/helper.hpp"
#include "app/shell/settings.hpp"
#include "core/basics/log.hpp"
#include "core/basics/readiness.hpp"
#include "core/basics/temp_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

// Runs each capture in a separate helper process and turns what that process prints into one
// CaptureEvent. start and spawn both go through launch, whose detached runner thread calls
// run_helper; that hands the request to a helper started ahead or falls back to run_cold, and both
// ways end in collect_answer. The runner sends the answer into the channel and then wakes the GUI,
// where poll drains it and clears the busy flag. Runners hold their own copies and a shared
// WarmHelpers, so they may outlive the controller. attach must come first, as start and spawn do
// nothing without hooks.
extern char** environ;

namespace qy::app::capture_ui {

namespace {

constexpr std::string_view k_target = "quillotype::capture";
// A result line is short; one this long is not from our helper.
constexpr std::size_t k_max_line_bytes = 64u << 20;

// Takes the error number as an argument so that callers can save errno before close or unlink
// overwrites it.
Error os_error(int err) { return error("{} (os error {})", std::strerror(err), err); }

// Creates the file anew, readable by its owner only, and fails if the path already exists. On a
// write or close error the partial file is removed.
Result<void> write_request_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error(errno));
    // write may take fewer bytes than offered, so the loop drops what was written and offers the
    // rest.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return fail(os_error(err));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only at close, so an error here also counts as not
    // written.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        return fail(os_error(err));
    }
    return ok();
}

// Reads the child's output line by line; the last result line wins.
class LineReader {
public:
    // The descriptor is borrowed: collect_answer closes it.
    explicit LineReader(int fd) : m_fd(fd) {}
    // The next line without its line feed, or empty at the end.
    Result<std::optional<std::string>> next() {
        for (;;) {
            // Searches only the new bytes. With "ab" already scanned and "c\n" just read, the
            // search starts at 2, finds the line feed at 3 and returns "abc".
            const auto nl = m_buffer.find('\n', m_scanned);
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                // The remaining bytes may already hold further lines, so they are searched from
                // the start.
                m_scanned = 0;
                return std::optional<std::string>(std::move(line));
            }
            m_scanned = m_buffer.size();
            // A last line without a line feed is still returned once; the call after it finds the
            // buffer empty and reports the end.
            if (m_eof) {
                if (m_buffer.empty()) return std::optional<std::string>();
                std::string line = std::move(m_buffer);
                m_buffer.clear();
                m_scanned = 0;
                return std::optional<std::string>(std::move(line));
            }
            // No line feed was found, so the whole buffer is one unfinished line. The test
            // precedes the read, so the buffer can pass the limit by at most one read of 8192
            // bytes.
            if (m_buffer.size() > k_max_line_bytes) return fail("helper output line is too long");
            char buf[8192];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(os_error(errno));
            // The loop goes round once more, so that bytes left in the buffer come out as the last
            // line.
            if (n == 0) m_eof = true;
            m_buffer.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Reads and drops the rest of the output.
    void drain() {
        char buf[8192];
        // Emptying the pipe lets a helper that is blocked on a full one finish writing and exit. A
        // read error ends the loop just like the end of output.
        for (;;) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
        }
    }

private:
    int m_fd;
    std::string m_buffer;
    // No line feed lies in the first m_scanned bytes of m_buffer.
    std::size_t m_scanned = 0;
    bool m_eof = false;
};

// Returns the raw wait status, to be read with the WIFEXITED family of macros. A wait interrupted
// by a signal is repeated.
Result<int> wait_child(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return fail(os_error(errno));
    }
}

void send_event(const core::Sender<CaptureEvent>& sender, HelperResponse response,
                std::unique_ptr<core::CapturePreset> preset) {
    // A gone receiver means the application is ending: drop the event.
    (void)sender.send(CaptureEvent{std::move(response), std::move(preset)});
}

// The runner's own errors carry only their outermost phrase.
HelperResponse error_answer(const Error& e) {
    // For a failed spawn this gives "starting the capture helper (...)" without the system's
    // reason.
    return HelperResponse::error(e.contexts().empty() ? e.message() : e.contexts().front());
}

}  // namespace

std::string describe_exit_status(int status) {
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // Returns the name without its "SIG" prefix, or null for a number it does not know.
        const char* name = sigabbrev_np(sig);
        if (name) return fmt::format("signal: {} (SIG{})", sig, name);
        return fmt::format("signal: {}", sig);
    }
    return fmt::format("unknown wait status: {}", status);
}

HelperRequest build_request(const core::CapturePreset& preset, const shell::Settings& settings,
                            const std::filesystem::path& output_dir, std::uint32_t own_pid) {
    // Step capture needs only the output folder; the overlay switches, delay and region below do
    // not apply to it.
    if (std::holds_alternative<core::SelectionKind::StepCapture>(preset.selection))
        return helper::request::StepCapture{output_dir.string()};
    helper::SelectRequest select;
    select.mode = preset.mode;
    select.selection = preset.selection;
    // Zero means no delay, and launch then skips the countdown.
    select.delay_secs = preset.delay.enabled ? preset.delay.seconds : 0;
    select.show_magnifier = settings.show_magnifier;
    select.show_crosshairs = settings.show_crosshairs;
    select.show_help = settings.show_capture_help;
    // For a video either cursor switch is enough; other modes ignore the video one.
    select.capture_cursor = preset.capture_cursor ||
                            (preset.mode == core::CaptureMode::Video && preset.video.record_cursor);
    select.previous_region = settings.last_region;
    select.output_dir = output_dir.string();
    select.exclude_pid = own_pid;
    return select;
}

namespace {

// The answer of a started helper: its output read to the end, the helper
// reaped, then its request file (or pipe) removed.
Result<HelperResponse> collect_answer(pid_t pid, int output,
                                      const std::filesystem::path& request_path) {
    LineReader reader(output);
    std::optional<HelperResponse> answer;
    // Holds a read or decode error until the pipe is closed, the helper reaped and the request
    // file removed; returning at once would skip all three.
    Result<void> outcome = ok();
    for (;;) {
        auto line = reader.next();
        if (!line) {
            outcome = fail(line.error());
            break;
        }
        if (!*line) break;
        // Other text the helper prints is skipped.
        if (!helper::is_result_line(**line)) continue;
        auto decoded = helper::decode_result_line(**line);
        if (!decoded) {
            outcome = fail(decoded.error());
            break;
        }
        answer = std::move(*decoded);
    }
    // Even after a bad line the helper is read to its end and reaped, so it
    // never lingers as a zombie.
    reader.drain();
    ::close(output);
    // Waiting comes after the drain: a helper blocked on a full pipe would never exit, and both
    // sides would wait forever.
    const auto status = wait_child(pid);
    ::unlink(request_path.c_str());
    // A bad line outranks a failed wait, and both outrank an answer read earlier.
    QY_TRY(outcome);
    const int st = QY_TRY(status);
    // An answer counts whatever the exit status. Without one, status 0 means the user cancelled
    // and anything else is an error.
    if (answer) return std::move(*answer);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return HelperResponse(helper::response::Cancelled{});
    return fail("capture helper failed ({})", describe_exit_status(st));
}

// Starts a fresh helper that reads its request from a temporary file and prints its answer to a
// pipe. Every failure after the file is written removes it again.
Result<HelperResponse> run_cold(const HelperRequest& request, const HelperProgram& program) {
    const std::filesystem::path exe = QY_TRY(helper_executable(program.executable));

    const auto request_path = core::temp_file("json");
    QY_TRY(write_request_file(request_path, helper::encode_request(request)));
    int pipe_fds[2];
    // Close-on-exec keeps helpers started by other threads from inheriting the write end, which
    // would hold back the end of output.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        const int err = errno;
        ::unlink(request_path.c_str());
        return fail(os_error(err));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made by dup2 does not carry close-on-exec, so the helper keeps it as its
    // standard output.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    const std::string exe_s = exe.string();
    const std::string path_s = request_path.string();
    char* argv[] = {const_cast<char*>(exe_s.c_str()), const_cast<char*>("--capture-helper"),
                    const_cast<char*>(path_s.c_str()), nullptr};
    pid_t pid = -1;
    helper::log_timing("helper spawned");
    // posix_spawn returns the error number and need not set errno, so the result itself goes to
    // os_error.
    const int spawned = ::posix_spawn(&pid, exe_s.c_str(), &actions, nullptr, argv, environ);
    // The parent's write end is closed next, whether or not the spawn worked; left open, reading
    // would never reach the end of output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        ::unlink(request_path.c_str());
        return fail(
            os_error(spawned).context(fmt::format("starting the capture helper ({})", exe_s)));
    }
    return collect_answer(pid, pipe_fds[0], request_path);
}

}  // namespace

Result<HelperResponse> collect_warm_answer(WarmHelper& helper) {
    // Taking the pid and descriptor out leaves -1 behind, so they are reaped and closed once, by
    // collect_answer.
    const pid_t pid = std::exchange(helper.pid, -1);
    const int output = std::exchange(helper.output, -1);
    const std::filesystem::path pipe = std::move(helper.pipe);
    // A moved-from path has an unspecified value, so it is cleared explicitly.
    helper.pipe.clear();
    return collect_answer(pid, output, pipe);
}

Result<HelperResponse> run_helper(const HelperRequest& request, const HelperProgram& program,
                                  WarmHelpers* warm) {
    if (!warm) return run_cold(request, program);
    // Taken before prepare is called, so that this request does not use up the helper meant for
    // the next one.
    std::optional<WarmHelper> helper = warm->take();
    // The next capture finds one waiting again, started once this one's
    // windows are up.
    warm->prepare(std::holds_alternative<helper::RecordRequest>(request) ? k_rewarm_after_record_delay
                                                                 : k_rewarm_delay);
    if (helper) {
        // Only a failed hand-over falls back to a cold start. Once a helper has the request, its
        // answer or error is final, since a second run could capture twice.
        if (auto handed = hand_request(*helper, helper::encode_request(request))) {
            helper::log_timing("request handed over");
            readiness::report("capture request handed over");
            return collect_warm_answer(*helper);
        } else {
            log::info(k_target, "the capture helper started ahead was not used: {}",
                      handed.error().to_string());
        }
    }
    return run_cold(request, program);
}

HelperCaptures::HelperCaptures() : HelperCaptures(HelperProgram{{}, true}) {}

HelperCaptures::HelperCaptures(HelperProgram program)
    : HelperCaptures(std::move(program), core::make_channel<CaptureEvent>()) {}

// The public constructors delegate here so that one channel pair can be split into both members.
HelperCaptures::HelperCaptures(HelperProgram program, Channel channel)
    : m_program(std::move(program)),
      m_sender(std::move(channel.first)),
      m_receiver(std::move(channel.second)) {
    // Shared with the runner threads, which may still use it after the controller is gone. It
    // stays null without warm, and run_helper then starts cold.
    if (m_program.warm) m_warm = std::make_shared<WarmHelpers>(m_program.executable);
}

HelperCaptures::~HelperCaptures() {
    // Called explicitly because a runner may still own a share, in which case dropping m_warm
    // would not destroy the object.
    if (m_warm) m_warm->shut_down();
}

std::optional<pid_t> HelperCaptures::warm_helper_pid() const {
    return m_warm ? m_warm->waiting_pid() : std::nullopt;
}

void HelperCaptures::attach(CaptureHooks hooks) {
    m_hooks = std::move(hooks);
    // Started once the main window is up, so its start goes first.
    if (m_warm) m_warm->prepare(k_first_warm_delay);
}

void HelperCaptures::start(const core::CapturePreset& preset, const shell::Settings& settings) {
    // Returns before the preset is remembered, so an ignored start does not change what Repeat
    // Last Capture runs.
    if (!m_hooks || m_busy) return;
    m_last_preset = preset;
    HelperRequest request =
        build_request(preset, settings, core::temp_dir(), static_cast<std::uint32_t>(::getpid()));
    std::chrono::milliseconds delay{0};
    if (settings.hide_while_capturing) {
        if (m_hooks->hide_main_window) m_hooks->hide_main_window();
        // Stays set after the answer arrives; poll does not clear it.
        m_main_hidden = true;
        delay = k_hidden_start_delay;
    }
    launch(std::move(request), std::make_unique<core::CapturePreset>(preset), delay);
}

// Unlike start, it neither checks m_busy nor remembers the preset nor hides the window.
void HelperCaptures::spawn(HelperRequest request, core::CapturePreset preset) {
    if (!m_hooks) return;
    launch(std::move(request), std::make_unique<core::CapturePreset>(std::move(preset)),
           std::chrono::milliseconds(0));
}

void HelperCaptures::launch(HelperRequest request, std::unique_ptr<core::CapturePreset> preset,
                            std::chrono::milliseconds delay) {
    // Set before the thread exists, so no answer can be polled first. Only the GUI thread touches
    // the flag, so it needs no lock.
    m_busy = true;
    // The owned preset makes this lambda move-only, which std::thread accepts. It is mutable
    // because the preset is moved out and the delay changed.
    auto job = [sender = m_sender, request = std::move(request), preset = std::move(preset),
                wake = m_hooks->wake, program = m_program, warm = m_warm, delay]() mutable {
        // sleep_for resumes after interruptions until the whole delay passed.
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        // Moves the preset out, so it may run only once; each path through the job ends with its
        // single call.
        auto deliver = [&](HelperResponse response) {
            send_event(sender, std::move(response), std::move(preset));
            if (wake) wake();
        };
        if (auto* select = std::get_if<helper::SelectRequest>(&request);
            select && select->delay_secs > 0) {
            const std::uint32_t secs = select->delay_secs;
            // With a delay of 3 the countdown helper gets Countdown{3} and the capture helper a
            // delay of 0, so the wait happens only once.
            select->delay_secs = 0;
            auto counted = run_helper(helper::request::Countdown{secs}, program, warm.get());
            if (!counted) return deliver(error_answer(counted.error()));
            // Anything but Done, such as a cancel, is the final answer, and no capture follows.
            if (!std::holds_alternative<helper::response::Done>(*counted))
                return deliver(std::move(*counted));
        }
        auto answer = run_helper(request, program, warm.get());
        if (!answer) {
            // The log gets the full error text, the user only the outermost phrase.
            log::warn(k_target, "capture helper: {}", answer.error().to_string());
            return deliver(error_answer(answer.error()));
        }
        deliver(std::move(*answer));
    };
    try {
        std::thread(std::move(job)).detach();
    } catch (const std::system_error& e) {
        // No thread: the capture ends at once with an answer the user sees.
        m_busy = false;
        log::error(k_target, "cannot start the capture runner: {}", e.what());
        send_event(m_sender,
                   HelperResponse::error(fmt::format("cannot start the capture: {}", e.what())),
                   nullptr);
    }
}

std::vector<CaptureEvent> HelperCaptures::poll() {
    auto events = m_receiver.drain();
    // A run sends exactly one event, so any event means it has ended.
    if (!events.empty()) m_busy = false;
    return events;
}

}  // namespace qy::app::capture_ui
