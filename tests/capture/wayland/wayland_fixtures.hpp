#pragma once
// What the Wayland capture tests run against: the headless sway that
// scripts/test.sh starts (two outputs, 1280x720 at scale 1 and, right of it,
// 1280x720 at scale 2), the pattern client painting full-screen windows on
// it, and compositors of a test's own that it may stop or kill.

#include "capture/wayland/pattern.hpp"
#include "core/basics/pixels.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qy::test::wayland {

// The compositor's socket, or empty without one.
inline std::string sway_socket() {
    const char* d = std::getenv("QY_TEST_WAYLAND_DISPLAY");
    return d ? d : "";
}

#define QY_REQUIRE_SWAY()                                                              \
    do {                                                                               \
        if (::qy::test::wayland::sway_socket().empty())                                \
            GTEST_SKIP() << "no headless sway: scripts/test.sh starts one when sway "  \
                            "is installed (QY_TEST_WAYLAND_DISPLAY is unset)";          \
    } while (0)

// "" when the image is the pattern shifted by (ox, oy), else where it is not.
inline std::string pattern_mismatch(const core::RgbaImage& img, std::uint32_t ox,
                                    std::uint32_t oy) {
    for (std::uint32_t y = 0; y < img.height(); ++y) {
        const std::uint8_t* p = img.row(y);
        for (std::uint32_t x = 0; x < img.width(); ++x, p += 4) {
            const auto c = pattern_rgb(x + ox, y + oy);
            if (p[0] != c[0] || p[1] != c[1] || p[2] != c[2] || p[3] != 255) {
                char buf[160];
                std::snprintf(buf, sizeof buf, "pixel (%u, %u) is %u,%u,%u,%u, expected %u,%u,%u",
                              x, y, p[0], p[1], p[2], p[3], c[0], c[1], c[2]);
                return buf;
            }
        }
    }
    return "";
}

// Reads one line from fd within `timeout`.
inline std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c;
        if (read(fd, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

// One full-screen pattern window on the output at `index` of the registry.
class PatternClient {
public:
    PatternClient(int index, int scale) {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            const std::string i = std::to_string(index), s = std::to_string(scale);
            execl(QY_WAYLAND_FIXTURE_CLIENT, QY_WAYLAND_FIXTURE_CLIENT, i.c_str(), s.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        auto line = read_line(m_stdout, std::chrono::seconds(20));
        unsigned w = 0, h = 0;
        if (line && std::sscanf(line->c_str(), "READY %u %u", &w, &h) == 2) {
            width = w;
            height = h;
        }
    }
    ~PatternClient() {
        if (m_stdin >= 0) close(m_stdin);  // the client ends when its stdin closes
        if (m_stdout >= 0) close(m_stdout);
        if (m_pid > 0) {
            for (int i = 0; i < 100; ++i) {
                if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the poll's period: waitpid has no bound
            }
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    PatternClient(const PatternClient&) = delete;
    PatternClient& operator=(const PatternClient&) = delete;

    bool ready() const { return width != 0; }
    std::uint32_t width = 0, height = 0;  // buffer pixels

private:
    pid_t m_pid = -1;
    int m_stdin = -1, m_stdout = -1;
};

// A headless sway of the test's own (one output), run as the unprivileged
// user scripts/test.sh names when the tests run as root: sway refuses root.
class OwnSway {
public:
    explicit OwnSway(const std::string& mode = "640x480") {
        char tmpl[] = "/tmp/qy-own-sway.XXXXXX";
        if (!mkdtemp(tmpl)) return;
        m_dir = tmpl;
        const char* user = std::getenv("QY_TEST_WAYLAND_USER");
        passwd* pw = (getuid() == 0 && user) ? getpwnam(user) : nullptr;
        if (getuid() == 0 && !pw) return;
        std::ofstream(m_dir + "/config") << "xwayland disable\noutput HEADLESS-1 mode " << mode
                                         << "\n";
        if (pw) {
            chown(m_dir.c_str(), pw->pw_uid, pw->pw_gid);
            chown((m_dir + "/config").c_str(), pw->pw_uid, pw->pw_gid);
        }
        chmod(m_dir.c_str(), 0700);
        m_pid = fork();
        if (m_pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            if (pw && (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 ||
                       setuid(pw->pw_uid) != 0))
                _exit(126);
            const std::string rt = "XDG_RUNTIME_DIR=" + m_dir, home = "HOME=" + m_dir;
            const char* env[] = {"PATH=/usr/bin:/bin", rt.c_str(), home.c_str(),
                                 "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                                 "WLR_LIBINPUT_NO_DEVICES=1", "WLR_HEADLESS_OUTPUTS=1", nullptr};
            const std::string cfg = m_dir + "/config";
            execle("/usr/bin/sway", "sway", "-c", cfg.c_str(), static_cast<char*>(nullptr), env);
            _exit(127);
        }
        for (int i = 0; i < 200 && !ready(); ++i) {
            for (const auto& e : std::filesystem::directory_iterator(m_dir))
                if (e.path().filename().string().starts_with("wayland-") &&
                    e.path().extension().empty() && e.is_socket())
                    m_socket = e.path().string();
            if (!ready()) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the poll's period: sway's socket
        }
    }
    ~OwnSway() {
        if (m_pid > 0) {
            kill(m_pid, SIGCONT);
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }
    OwnSway(const OwnSway&) = delete;
    OwnSway& operator=(const OwnSway&) = delete;

    bool ready() const { return !m_socket.empty(); }
    const std::string& socket() const { return m_socket; }
    void signal(int sig) const { kill(m_pid, sig); }

private:
    std::string m_dir, m_socket;
    pid_t m_pid = -1;
};

}  // namespace qy::test::wayland
