#pragma once
// What the X11 capture tests start: the fixture client (another process with
// the windows a test describes), private X servers and window managers, and
// a way to point this process at another display for a while.

#include "capture/platform/session.hpp"
#include "capture/platform/x11/pointer.hpp"
#include "capture/platform/backend.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qy::capture::test {

// A child process whose standard output (and optionally input) we hold.
class Child {
public:
    // extra_fd3: the child's descriptor 3 is the write end of a second pipe
    // (Xvfb -displayfd 3 writes its display number there).
    static std::optional<Child> spawn(const std::vector<std::string>& argv, bool extra_fd3 = false) {
        int out[2], in[2], fd3[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) || pipe2(in, O_CLOEXEC)) return std::nullopt;
        if (extra_fd3 && pipe2(fd3, O_CLOEXEC)) return std::nullopt;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (extra_fd3) posix_spawn_file_actions_adddup2(&fa, fd3[1], 3);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(in[0]);
        if (extra_fd3) close(fd3[1]);
        if (rc != 0) {
            close(out[0]);
            close(in[1]);
            if (extra_fd3) close(fd3[0]);
            return std::nullopt;
        }
        Child c;
        c.m_pid = pid;
        c.m_out = out[0];
        c.m_in = in[1];
        c.m_fd3 = fd3[0];
        return c;
    }

    Child(Child&& o) noexcept { *this = std::move(o); }
    Child& operator=(Child&& o) noexcept {
        std::swap(m_pid, o.m_pid);
        std::swap(m_out, o.m_out);
        std::swap(m_in, o.m_in);
        std::swap(m_fd3, o.m_fd3);
        return *this;
    }
    ~Child() { stop(); }

    pid_t pid() const { return m_pid; }

    // Waits for the child to end by itself; its exit status, -1 when killed.
    int wait_exit() {
        int status = 0;
        if (m_pid > 0) waitpid(m_pid, &status, 0);
        m_pid = -1;
        stop();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // One line of the child's output (or of its fd 3), waiting at most
    // `timeout`; none on time-out or end of file.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout, bool from_fd3 = false) {
        const int fd = from_fd3 ? m_fd3 : m_out;
        std::string line;
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char ch;
            if (read(fd, &ch, 1) != 1) return line.empty() ? std::nullopt : std::optional{line};
            if (ch == '\n') return line;
            line.push_back(ch);
        }
    }

    void stop() {
        if (m_in >= 0) close(m_in);
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0) close(m_out);
        if (m_fd3 >= 0) close(m_fd3);
        m_pid = -1;
        m_in = m_out = m_fd3 = -1;
    }

private:
    Child() = default;
    pid_t m_pid = -1;
    int m_out = -1, m_in = -1, m_fd3 = -1;
};

// The fixture client with its window ids.
struct Client {
    Child child;
    std::vector<std::uint32_t> ids;
};

inline std::optional<Client> start_client(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QY_FIXTURE_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = Child::spawn(argv);
    if (!child) return std::nullopt;
    auto line = child->read_line(std::chrono::seconds(20));
    if (!line || !line->starts_with("ready")) return std::nullopt;
    Client c{std::move(*child), {}};
    std::istringstream in(line->substr(5));
    std::uint32_t id;
    while (in >> id) c.ids.push_back(id);
    return c;
}

// Points DISPLAY (and so every new connection of this process) elsewhere
// until destroyed; the pointer connection and the scale are dropped both
// ways so neither outlives its display.
class DisplayScope {
public:
    explicit DisplayScope(const std::string& display) {
        const char* old = std::getenv("DISPLAY");
        if (old) m_old = old;
        setenv("DISPLAY", display.c_str(), 1);
        reset();
    }
    ~DisplayScope() {
        if (m_old)
            setenv("DISPLAY", m_old->c_str(), 1);
        else
            unsetenv("DISPLAY");
        platform::set_backend_override(nullptr);
        reset();
    }

private:
    static void reset() {
        platform::x11::drop_pointer_connection();
        platform::invalidate_global_scale();
    }
    std::optional<std::string> m_old;
};

// An Xvfb of our own, for tests that start a window manager. -noreset: an
// X server that resets whenever its last client leaves refuses connections
// meanwhile, so a probe that disconnects just before the window manager
// connects would leave the tests without one.
struct PrivateServer {
    Child child;
    std::string display;
};

inline std::optional<PrivateServer> start_xvfb(const std::string& screen = "1280x800x24") {
    auto child = Child::spawn({"Xvfb", "-noreset", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"},
                              true);
    if (!child) return std::nullopt;
    auto n = child->read_line(std::chrono::seconds(20), true);
    if (!n || n->empty()) return std::nullopt;
    return PrivateServer{std::move(*child), ":" + *n};
}

// Polls `done` every 20 ms for at most `timeout` (the server or window
// manager works on its own time; the bound only keeps a broken run short).
template <typename F>
bool eventually(F&& done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the poll's period: the server's own time
    }
    return done();
}

// Runs a command to completion; its exit status.
inline int run(const std::vector<std::string>& argv) {
    auto c = Child::spawn(argv);
    return c ? c->wait_exit() : -1;
}

// Pattern of the fixture client's --pattern windows at window pixel (x, y).
inline std::array<std::uint8_t, 4> pattern_at(std::uint32_t x, std::uint32_t y) {
    return {static_cast<std::uint8_t>((x * 7) & 255), static_cast<std::uint8_t>((y * 5) & 255),
            static_cast<std::uint8_t>((x + y) & 255), 255};
}

// The geometry (x, y, width, height) xdotool reports for the first visible
// window called `name`; nothing while there is none.
inline std::optional<std::array<int, 4>> window_geometry(const std::string& name) {
    auto child = Child::spawn({"sh", "-c",
                               "xdotool search --onlyvisible --name '" + name +
                                   "' getwindowgeometry --shell 2>/dev/null | head -6"});
    if (!child) return std::nullopt;
    std::array<int, 4> g{-1, -1, -1, -1};
    while (auto line = child->read_line(std::chrono::seconds(10))) {
        for (auto [key, i] : {std::pair{"X=", 0}, {"Y=", 1}, {"WIDTH=", 2}, {"HEIGHT=", 3}})
            if (line->starts_with(key)) g[i] = std::stoi(line->substr(std::strlen(key)));
    }
    child->wait_exit();
    if (g[0] < 0) return std::nullopt;
    return g;
}

}  // namespace qy::capture::test
