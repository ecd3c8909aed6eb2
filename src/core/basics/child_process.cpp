/*
 * Starts programs with posix_spawnp and collects what they leave behind. run() makes the pipes,
 * spawns the child, then feeds its input and gathers its output in a single poll loop, so neither
 * side can block the other with a full pipe. The loop ends when the child has ended, a limit is
 * hit or poll fails; only then is the child killed if need be, and reaped. start_detached() shares
 * the spawning and reaping steps but leaves the waiting to a thread.
 */
#include "core/basics/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace qy::core::child_process {

namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor, with -1 for none. Declaring the moves rules out copies, so no
// descriptor is closed twice, and early returns through QY_TRY close whatever was already opened.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct Pipe {
    Fd read, write;
};

// Both ends are close-on-exec from the moment they exist, so a program started meanwhile by
// another thread does not inherit them and hold the pipe open.
Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("{}", std::strerror(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The streams a child gets; -1 keeps ours (inherited).
struct Streams {
    int in = -1, out = -1, err = -1;
};

// posix_spawnp with the streams dup'ed into place and every other
// descriptor of this process closed in the child, whatever its flags.
Result<pid_t> spawn(const std::vector<std::string>& args, Streams streams) {
    if (args.empty() || args[0].empty()) return fail("no program given");
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers borrow from `args`, which outlives the spawn call; the cast only meets the
    // signature that posix_spawnp inherited from C.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added, so the dup2 calls must precede the closefrom,
    // which closes the original pipe descriptors from 3 upwards.
    if (streams.in >= 0) posix_spawn_file_actions_adddup2(&actions, streams.in, STDIN_FILENO);
    if (streams.out >= 0) posix_spawn_file_actions_adddup2(&actions, streams.out, STDOUT_FILENO);
    if (streams.err >= 0) posix_spawn_file_actions_adddup2(&actions, streams.err, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The child starts with default signal handling and nothing blocked,
    // whatever this process or thread has set up for itself.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself instead of setting errno.
    if (rc != 0) return fail("{}", std::strerror(rc));
    return pid;
}

// How a child ended. With `exited` false and `signal` 0, the wait itself gave no answer.
struct WaitResult {
    bool exited = false;
    int status = 0;
    int signal = 0;
    long peak_rss_kib = 0;
};

// Blocks until the child ends and reaps it, retrying when a signal interrupts the wait. wait4 is
// used because it also reports the child's resource usage; ru_maxrss is in KiB on Linux.
WaitResult wait_for(pid_t pid) {
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return {};
    }
    if (WIFEXITED(status)) return {true, WEXITSTATUS(status), 0, usage.ru_maxrss};
    if (WIFSIGNALED(status)) return {false, 0, WTERMSIG(status), usage.ru_maxrss};
    return {};
}

}  // namespace

// Writes to a pipe whose reader may be gone without this thread receiving
// SIGPIPE: the signal is blocked around the write and a pending one taken.
ssize_t write_no_sigpipe(int fd, std::string_view bytes) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    // The mask belongs to this thread, and the SIGPIPE of a failed write is sent to the writing
    // thread, so other threads are unaffected.
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    const int saved = errno;
    if (n < 0 && saved == EPIPE) {
        // A zero timeout only polls: the signal is taken if pending, otherwise the call fails with
        // EAGAIN and the loop ends. This has to happen before the old mask returns, or the signal
        // would be delivered then.
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The calls since the write may have changed errno, and callers tell EAGAIN from a real
    // failure by it.
    errno = saved;
    return n;
}

Result<Finished> run(const std::vector<std::string>& argv, const RunOptions& options) {
    Pipe out = QY_TRY(make_pipe());
    Pipe err = QY_TRY(make_pipe());
    std::optional<Pipe> in;
    Fd null_in;
    if (options.input) {
        in = QY_TRY(make_pipe());
    } else {
        null_in = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    const int child_in = in ? in->read.fd : null_in.fd;
    const pid_t pid = QY_TRY(spawn(argv, {child_in, out.write.fd, err.write.fd}));
    // Only the child keeps its ends, so end of file arrives when it exits.
    out.write.reset();
    err.write.reset();
    null_in.reset();
    if (in) {
        // With our copy of the read end closed, a write after the child has gone fails with EPIPE.
        // The write end is made non-blocking because a large input could otherwise block us while
        // the child waits for us to read its output.
        in->read.reset();
        ::fcntl(in->write.fd, F_SETFL, ::fcntl(in->write.fd, F_GETFL) | O_NONBLOCK);
    }

    Finished result;
    std::size_t written = 0;
    const std::string* input = options.input ? &*options.input : nullptr;
    // Nothing to write, so the child gets end of file at once.
    if (in && input->empty()) in->write.reset();
    const auto deadline = options.time_limit ? std::optional(Clock::now() + *options.time_limit)
                                             : std::nullopt;
    // A pidfd tells when the child itself has ended: a grandchild that it
    // left running (wl-copy serves the clipboard that way) may hold the
    // output pipes open for much longer.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    bool child_done = false;
    bool killed = false;
    char buffer[65536];
    // Reads one chunk and returns true if bytes arrived. End of file or a real error closes the
    // descriptor, which takes it out of later polls; an interrupted or empty read leaves it open.
    auto read_some = [&](Fd& fd) {
        const ssize_t r = ::read(fd.fd, buffer, sizeof buffer);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) return false;
        if (r <= 0) {
            fd.reset();
            return false;
        }
        std::string& sink = &fd == &out.read ? result.out : result.err;
        sink.append(buffer, static_cast<std::size_t>(r));
        if (&fd == &out.read && result.out.size() > options.max_output) killed = true;
        // Trimmed in large steps, so a chatty child costs no quadratic copying.
        if (&fd == &err.read && result.err.size() > options.max_error + sizeof buffer)
            result.err.erase(0, result.err.size() - options.max_error);
        return true;
    };
    while (!killed) {
        if (child_done) {
            // Take what is already buffered, without waiting for writers
            // that outlive the child.
            for (Fd* fd : {&out.read, &err.read}) {
                if (fd->fd < 0) continue;
                ::fcntl(fd->fd, F_SETFL, ::fcntl(fd->fd, F_GETFL) | O_NONBLOCK);
                while (fd->fd >= 0 && !killed && read_some(*fd)) {
                }
            }
            break;
        }
        // Without a pidfd, the end of both output streams is the only sign that the child is
        // finished.
        if (pidfd.fd < 0 && out.read.fd < 0 && err.read.fd < 0) break;
        pollfd fds[4];
        nfds_t n = 0;
        auto add = [&](int fd, short events) {
            if (fd >= 0) fds[n++] = pollfd{fd, events, 0};
        };
        add(out.read.fd, POLLIN);
        add(err.read.fd, POLLIN);
        if (in) add(in->write.fd, POLLOUT);
        add(pidfd.fd, POLLIN);
        // -1 lets poll wait without limit; with a deadline, the time left is worked out anew each
        // round.
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - Clock::now());
            timeout = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        const int ready = ::poll(fds, n, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            result.timed_out = true;
            break;
        }
        for (nfds_t i = 0; i < n && !killed; ++i) {
            if (fds[i].revents == 0) continue;
            const int fd = fds[i].fd;
            if (fd == pidfd.fd) {
                // The remaining entries of this round are still handled; the next round drains the
                // pipes and leaves the loop.
                child_done = true;
            } else if (in && fd == in->write.fd) {
                const ssize_t w =
                    write_no_sigpipe(fd, std::string_view(*input).substr(written));
                // A write may take only part of the input. With 100000 bytes and 65536 accepted,
                // the next round sends the remaining 34464, and the pipe is closed once all are
                // written, so the child sees end of file.
                if (w > 0) written += static_cast<std::size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input->size())
                    in->write.reset();
            } else {
                read_some(fd == out.read.fd ? out.read : err.read);
            }
        }
    }
    // Comes before the wait, which has no time limit of its own.
    if (result.timed_out || killed) ::kill(pid, SIGKILL);
    const WaitResult w = wait_for(pid);
    // A child cut short by a limit never counts as exited, even if it ended normally just before
    // the kill.
    result.exited = w.exited && !result.timed_out && !killed;
    result.status = w.status;
    result.signal = w.signal;
    result.peak_rss_kib = w.peak_rss_kib;
    // The loop lets the text grow up to one buffer past the limit before trimming: with a limit of
    // 1000, up to 66536 bytes can be left here, and the last 1000 are kept.
    if (result.err.size() > options.max_error)
        result.err.erase(0, result.err.size() - options.max_error);
    return result;
}

Result<void> start_detached(const std::vector<std::string>& argv) {
    const pid_t pid = QY_TRY(spawn(argv, {}));
    // The thread needs only its own copy of the pid; without this wait the ended child would stay
    // a zombie as long as we run.
    std::thread([pid] { (void)wait_for(pid); }).detach();
    return ok();
}

}  // namespace qy::core::child_process
