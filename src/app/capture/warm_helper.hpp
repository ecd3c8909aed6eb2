#pragma once
// Capture helpers started before they are needed. A warm helper is the
// program's executable run as `--capture-helper PIPE`, PIPE a fresh named
// pipe where a request file would be: it brings up its windows while the
// main window idles and waits on the pipe, and a capture writes its request
// there instead of starting a process. A warm helper that died, hangs or
// never got ready is ended, and the capture starts a helper as it would
// without one. A helper, waiting or serving, ends by itself when this program does.

#include "core/basics/error.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace qy::app::capture_ui {

// One helper process waiting on its request pipe.
struct WarmHelper {
    pid_t pid = -1;
    int output = -1;  // read end of its standard output
    std::filesystem::path pipe;
    std::chrono::steady_clock::time_point started;
};

// How long a warm helper may take to start, from its spawn, before a capture
// gives up on it; and how long, at least, it may take to read a request.
inline constexpr std::chrono::seconds k_warm_start_bound{10};
inline constexpr std::chrono::seconds k_warm_read_bound{1};

// The helper's executable: `given`, or the running program when empty (its
// path, or /proc/self/exe when that path cannot be examined).
Result<std::filesystem::path> helper_executable(const std::filesystem::path& given);

// Starts `executable --capture-helper PIPE` with a fresh pipe in the
// temporary folder and its standard output piped to us.
Result<WarmHelper> start_warm_helper(const std::filesystem::path& executable);

// Writes the request (compact JSON) into the helper's pipe; succeeds once the
// helper has read it. Otherwise the helper has been ended and the error says
// why (it ended, it never opened its pipe, it does not read).
Result<void> hand_request(WarmHelper& helper, std::string_view request);

// Ends a helper that will serve nothing: killed, reaped, its pipe removed.
void end_warm_helper(WarmHelper& helper);

// Keeps one warm helper waiting for the next capture. Safe from any thread;
// made with make_shared (delayed starts hold on to it).
class WarmHelpers : public std::enable_shared_from_this<WarmHelpers> {
public:
    explicit WarmHelpers(std::filesystem::path executable);
    ~WarmHelpers();
    WarmHelpers(const WarmHelpers&) = delete;
    WarmHelpers& operator=(const WarmHelpers&) = delete;

    // Makes sure a helper is waiting: starts one unless one is waiting
    // already, `after` from now when given (on a thread of its own).
    void prepare(std::chrono::milliseconds after = std::chrono::milliseconds(0));
    // The waiting helper, still alive though perhaps still warming up; none
    // when there is none (one that died meanwhile is reaped here).
    std::optional<WarmHelper> take();
    // Ends the waiting helper and starts no more; for the end of the program.
    void shut_down();
    // The waiting helper's process id (tests and benchmarks).
    std::optional<pid_t> waiting_pid();

private:
    void start_now();

    std::filesystem::path m_executable;
    std::mutex m_mutex;
    std::optional<WarmHelper> m_waiting;
    bool m_shut = false;
};

}  // namespace qy::app::capture_ui
