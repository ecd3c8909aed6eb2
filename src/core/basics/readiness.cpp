#include "core/basics/readiness.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace qy::readiness {

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::uint64_t, std::less<>> counts;
    bool counting = false;
    int fd = -1;
};

State& state() {
    static State s;
    return s;
}

// Read once: whether the environment asks for a records file.
std::atomic<bool> g_on{[] {
    const char* path = std::getenv(k_env);
    if (!path || !*path) return false;
    // Not inherited as a descriptor: a process started from this one opens
    // the file itself from the same variable.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    state().fd = fd;
    return true;
}()};

}  // namespace

bool enabled() { return g_on.load(std::memory_order_relaxed); }

void report(std::string_view record) {
    if (!enabled()) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.fd >= 0) {
        // One write per line, so lines of several processes never mix.
        const std::string line = fmt::format("{} {}\n", ::getpid(), record);
        [[maybe_unused]] const auto n = ::write(s.fd, line.data(), line.size());
    }
    if (s.counting) {
        auto it = s.counts.find(record);
        if (it == s.counts.end()) it = s.counts.emplace(std::string(record), 0).first;
        ++it->second;
        s.changed.notify_all();
    }
}

void enable() {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.counting = true;
    }
    g_on = true;
}

std::uint64_t count(std::string_view record) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.counts.find(record);
    return it == s.counts.end() ? 0 : it->second;
}

bool wait_for(std::string_view record, std::uint64_t n, std::chrono::milliseconds timeout) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] {
        const auto it = s.counts.find(record);
        return it != s.counts.end() && it->second >= n;
    });
}

}  // namespace qy::readiness
