// Warm helpers: started ahead on a request pipe, handed a request, replaced.

#include "app/capture/warm_helper.hpp"

#include "app/capture/helper/helper.hpp"
#include "core/basics/child_process.hpp"
#include "core/basics/log.hpp"
#include "core/basics/temp_files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <thread>

// Keeps one helper process started ahead of need and passes a capture's request to it. Starting
// makes a named pipe, spawns the executable with that path and records process, output descriptor
// and pipe in a WarmHelper; handing over opens the pipe, writes the request and waits until it is
// drained. WarmHelpers holds a single slot under a mutex: start_now fills it, and take empties it
// and passes ownership to the caller. A WarmHelper releases nothing when destroyed, so its owner
// has to call end_warm_helper on one it will not use.
extern char** environ;

namespace qy::app::capture_ui {

namespace {

constexpr std::string_view k_target = "quillotype::capture";
constexpr std::chrono::milliseconds k_ready_poll{2};

using Clock = std::chrono::steady_clock;

Error os_error(int err) { return error("{} (os error {})", std::strerror(err), err); }

// Whether the helper has ended; reaps it then.
bool ended(WarmHelper& h) {
    // A pid of -1 marks a helper already reaped. Passing it on to waitpid would ask about any
    // child of this program.
    if (h.pid <= 0) return true;
    int status = 0;
    const pid_t got = ::waitpid(h.pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as ended too. Clearing
    // the pid keeps end_warm_helper from signalling a number the system may have given to another
    // process.
    if (got == h.pid || (got < 0 && errno == ECHILD)) {
        h.pid = -1;
        return true;
    }
    return false;
}

// Bytes written into the pipe that nobody has read yet.
int unread(int fd) {
    int n = 0;
    // A failed query counts as an empty pipe, so the drain loop in hand_request stops waiting.
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

}  // namespace

Result<std::filesystem::path> helper_executable(const std::filesystem::path& given) {
    if (!given.empty()) return given;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("{} (os error {})", ec.message(), ec.value());
    struct stat st {};
    // When the file was replaced or removed while running, the link's text no longer names an
    // existing file, but /proc/self/exe itself still opens the running image.
    if (::stat(exe.c_str(), &st) != 0) return std::filesystem::path("/proc/self/exe");
    return exe;
}

Result<WarmHelper> start_warm_helper(const std::filesystem::path& executable) {
    const std::filesystem::path exe = QY_TRY(helper_executable(executable));
    WarmHelper h;
    h.pipe = core::temp_file("json");
    if (::mkfifo(h.pipe.c_str(), 0600) != 0) return fail(os_error(errno));
    int fds[2];
    // Close-on-exec keeps both ends out of other children. The copy that adddup2 makes on the
    // helper's standard output does not carry the flag, so that one survives the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int err = errno;
        ::unlink(h.pipe.c_str());
        return fail(os_error(err));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // Whatever thread starts it, the helper begins with no signal blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without this flag the mask set above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    const std::string exe_s = exe.string();
    const std::string pipe_s = h.pipe.string();
    char* argv[] = {const_cast<char*>(exe_s.c_str()), const_cast<char*>("--capture-helper"),
                    const_cast<char*>(pipe_s.c_str()), nullptr};
    const int spawned = ::posix_spawn(&h.pid, exe_s.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn returns its error number instead of setting errno, hence os_error(spawned).
    if (spawned != 0) {
        ::close(fds[0]);
        ::unlink(h.pipe.c_str());
        return fail(
            os_error(spawned).context(fmt::format("starting the capture helper ({})", exe_s)));
    }
    // Our copy of the write end is closed by now, so this end reaches end of file once the
    // helper's side is gone.
    h.output = fds[0];
    h.started = Clock::now();
    helper::log_timing("warm helper spawned");
    return h;
}

// Each part is reset as it is released, so a second call does nothing, and a helper already reaped
// by ended() only has its descriptor and pipe cleaned up.
void end_warm_helper(WarmHelper& h) {
    if (h.pid > 0) {
        ::kill(h.pid, SIGKILL);
        int status = 0;
        // Blocks until the killed process is reaped, so no zombie stays behind; a signal arriving
        // meanwhile only repeats the wait.
        while (::waitpid(h.pid, &status, 0) < 0 && errno == EINTR) {
        }
        h.pid = -1;
    }
    if (h.output >= 0) ::close(h.output);
    h.output = -1;
    if (!h.pipe.empty()) ::unlink(h.pipe.c_str());
    h.pipe.clear();
}

Result<void> hand_request(WarmHelper& h, std::string_view request) {
    auto give_up = [&](Error why) -> Result<void> {
        end_warm_helper(h);
        return fail(std::move(why));
    };
    // Opening for writing fails with ENXIO until the helper has opened its
    // end, early in its start.
    const auto start_deadline = h.started + k_warm_start_bound;
    int fd = -1;
    for (;;) {
        // Checked on each round: the pipe of a dead helper also answers ENXIO, which would
        // otherwise look like a slow start until the deadline.
        if (ended(h)) return give_up(error("it had ended"));
        // A blocking open would hang until a reader appears. The flag also stays on for the writes
        // below, which report EAGAIN when the pipe is full.
        fd = ::open(h.pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) break;
        if (errno == EINTR) continue;
        if (errno != ENXIO) return give_up(os_error(errno));
        if (Clock::now() > start_deadline) return give_up(error("it did not start in time"));
        std::this_thread::sleep_for(k_ready_poll);
    }
    // Closes the pipe on every way out. It has to stay open until the drain check is over, as
    // unread() queries this descriptor; the close then gives the helper its end of file.
    struct Close {
        int& fd;
        ~Close() {
            if (fd >= 0) ::close(fd);
        }
    } close_pipe{fd};
    // Taken once the helper has read it all: one that hangs is found here,
    // while the capture can still start another.
    const auto read_deadline = std::max(start_deadline, Clock::now() + k_warm_read_bound);
    // The later of the two bounds applies: a helper spawned 3 s ago has 7 s left to finish warming
    // up and read, one spawned 20 s ago has 1 s from now.
    while (!request.empty()) {
        const ssize_t n = core::child_process::write_no_sigpipe(fd, request);
        if (n > 0) {
            // A write may take only part of the request; the rest goes in on the next rounds.
            request.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return give_up(os_error(errno));
        // A request larger than the pipe holds goes in as it is read.
        if (ended(h)) return give_up(error("it had ended"));
        if (Clock::now() > read_deadline) return give_up(error("it does not read its request"));
        // Waits at most 10 ms for room, so that the helper's end and the deadline are checked
        // again soon.
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, 10);
    }
    helper::log_timing("request written");
    while (unread(fd) > 0) {
        if (ended(h)) return give_up(error("it had ended"));
        if (Clock::now() > read_deadline) return give_up(error("it does not read its request"));
        std::this_thread::sleep_for(k_ready_poll);
    }
    return ok();
}

WarmHelpers::WarmHelpers(std::filesystem::path executable) : m_executable(std::move(executable)) {}

WarmHelpers::~WarmHelpers() { shut_down(); }

void WarmHelpers::prepare(std::chrono::milliseconds after) {
    if (after.count() <= 0) return start_now();
    // A weak reference, so a sleeping thread does not keep the object alive: if it is gone when
    // the delay is over, nothing is started.
    std::weak_ptr<WarmHelpers> self = weak_from_this();
    try {
        std::thread([self, after] {
            std::this_thread::sleep_for(after);
            if (auto helpers = self.lock()) helpers->start_now();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be created, so the helper starts early rather than not at all.
        start_now();
    }
}

void WarmHelpers::start_now() {
    std::lock_guard lock(m_mutex);
    // Read under the lock, so a delayed start that wakes after shut_down spawns nothing.
    if (m_shut) return;
    if (m_waiting && !ended(*m_waiting)) return;
    // This one has been reaped already; the call closes its output and removes its pipe before the
    // slot is reused.
    if (m_waiting) end_warm_helper(*m_waiting);
    m_waiting.reset();
    auto started = start_warm_helper(m_executable);
    if (!started) {
        // Captures start their helper when they need it, as without.
        log::warn(k_target, "cannot start a capture helper ahead: {}", started.error().to_string());
        return;
    }
    m_waiting = std::move(*started);
}

std::optional<WarmHelper> WarmHelpers::take() {
    std::lock_guard lock(m_mutex);
    if (!m_waiting) return std::nullopt;
    WarmHelper h = std::move(*m_waiting);
    // Moving out leaves the optional engaged, with the old pid and descriptor still in it. Without
    // the reset, a later start_now or shut_down would end the helper just given away.
    m_waiting.reset();
    if (ended(h)) {
        log::info(k_target, "the capture helper started ahead had ended");
        end_warm_helper(h);
        return std::nullopt;
    }
    return h;
}

void WarmHelpers::shut_down() {
    std::lock_guard lock(m_mutex);
    m_shut = true;
    if (m_waiting) end_warm_helper(*m_waiting);
    m_waiting.reset();
}

std::optional<pid_t> WarmHelpers::waiting_pid() {
    std::lock_guard lock(m_mutex);
    // A dead helper is reaped here but stays in the slot; the next start_now, take or shut_down
    // cleans up the rest.
    if (!m_waiting || ended(*m_waiting)) return std::nullopt;
    return m_waiting->pid;
}

}  // namespace qy::app::capture_ui
