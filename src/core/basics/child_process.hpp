#pragma once
// Starting other programs: always an argument vector through posix_spawn
// (never a shell), every descriptor of ours closed in the child, and every
// child reaped, either by the caller's wait or by a waiter thread.

#include "core/basics/error.hpp"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::core::child_process {

// What a finished child left behind.
struct Finished {
    bool exited = false;   // false: killed by a signal (or by our time limit)
    int status = 0;        // the exit status when `exited`
    int signal = 0;        // the signal that ended it, when not `exited`
    bool timed_out = false;
    std::string out;       // captured standard output
    std::string err;       // captured standard error
    // The child's largest resident set in KiB. It is never below ours when
    // it was started: posix_spawn runs it in our memory until its exec.
    long peak_rss_kib = 0;

    bool success() const { return exited && status == 0; }
};

struct RunOptions {
    // Written to the child's standard input, which is then closed. Without
    // it the child reads the null device.
    std::optional<std::string> input;
    // Most bytes kept of standard output; the child is killed when it
    // writes more (Finished::exited is then false).
    std::size_t max_output = std::size_t{1} << 30;
    // Most bytes kept of standard error: the last ones (where programs put
    // their final reason). The child goes on; older text is dropped.
    std::size_t max_error = std::size_t{1} << 30;
    // The child is killed (SIGKILL) when it runs longer; none waits forever.
    std::optional<std::chrono::milliseconds> time_limit;
};

// Runs argv[0] (looked up on PATH when it holds no "/") and waits for it,
// capturing standard output and standard error. Fails only when the program
// cannot be started, with the operating system's reason as the message.
Result<Finished> run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts argv[0] with the standard streams inherited and does not wait; a
// detached thread reaps it. Fails with the operating system's reason.
Result<void> start_detached(const std::vector<std::string>& argv);

// Writes to a pipe whose reader may be gone without the calling thread
// receiving SIGPIPE: EPIPE comes back as an error instead. Returns what
// write(2) returns, errno kept.
ssize_t write_no_sigpipe(int fd, std::string_view bytes);

}  // namespace qy::core::child_process
