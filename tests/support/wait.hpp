#pragma once
// Waiting on the program instead of the clock. Every wait is bounded, and
// the bound only keeps a broken run short: a loaded machine meets the fact
// late, never the other way round.
//   poll_until      a fact the test can observe (a file, a window, a count)
//   Records         the readiness records of programs a test starts (frames
//                   drawn, input read, idle, a session's first look), read from the file
//                   QUILLOTYPE_READINESS names
//   held_click      a click held until a session has seen the press
//   xdotool_drag    a drag that waits for the program's frames at each step

#include "core/basics/child_process.hpp"
#include "core/basics/readiness.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qy::test {

inline constexpr std::chrono::milliseconds k_wait_bound = std::chrono::seconds(30);

// Whether `done` becomes true within `timeout`, looked at every `every`.
template <typename F>
bool poll_until(F&& done, std::chrono::milliseconds timeout = k_wait_bound,
                std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(every);  // the poll's period: the fact has no signal
    }
    return true;
}

// Runs a command to completion; its exit status, -1 when it could not run
// or was killed.
inline int run_command(const std::vector<std::string>& argv) {
    const auto done = core::child_process::run(argv, {});
    return done && done->exited ? done->status : -1;
}

// The readiness records of the programs this process starts from now on:
// a file in the temporary folder, named in QUILLOTYPE_READINESS for as long
// as this lives. A line is "<pid> <record>".
class Records {
public:
    Records()
        : m_path(std::filesystem::temp_directory_path() /
                 ("qy-readiness-" + std::to_string(::getpid()) + "-" + std::to_string(next_id()))) {
        std::ofstream(m_path).flush();
        if (const char* old = std::getenv(readiness::k_env)) m_old = old;
        ::setenv(readiness::k_env, m_path.c_str(), 1);
    }
    ~Records() {
        if (m_old.empty())
            ::unsetenv(readiness::k_env);
        else
            ::setenv(readiness::k_env, m_old.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    // A place in the records: what came before it is not waited on again.
    using Mark = std::size_t;
    Mark mark() const { return lines().size(); }

    // How many lines after `from` end with `record`.
    std::size_t count(std::string_view record, Mark from = 0) const {
        const auto all = lines();
        std::size_t n = 0;
        for (std::size_t i = from; i < all.size(); ++i) n += matches(all[i], record) ? 1 : 0;
        return n;
    }
    // Waits until `n` lines after `from` end with `record`.
    bool wait(std::string_view record, std::size_t n = 1, Mark from = 0,
              std::chrono::milliseconds timeout = k_wait_bound) const {
        return poll_until([&] { return count(record, from) >= n; }, timeout);
    }
    // Waits until the window called `title` has drawn `n` frames after
    // `from`. Input the X server had handled at the mark has been read by
    // the second of them: the first may have begun before.
    bool wait_frames(std::string_view title, std::size_t n = 2, Mark from = 0,
                     std::chrono::milliseconds timeout = k_wait_bound) const {
        return wait(frame_record(title), n, from, timeout);
    }
    // Whether the process that draws `title` has handled everything it was
    // sent by `from`: two input polls after the mark (the second began after
    // the mark, so it read all input the X server had handled by then), then
    // a frame of `title` or the frame loop gone idle. Holds for a window that
    // draws only when needed and for one that draws all the time.
    bool handled_since(std::string_view title, Mark from = 0) const {
        const std::string frame = frame_record(title);
        const auto all = lines();
        std::string pid;
        for (const auto& line : all)
            if (matches(line, frame)) pid = line.substr(0, line.find(' '));
        if (pid.empty()) return false;
        int polls = 0;
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i] == pid + " poll") ++polls;
            if (polls >= 2 && (all[i] == pid + " idle" || all[i] == pid + " " + frame)) return true;
        }
        return false;
    }
    bool wait_handled(std::string_view title, Mark from = 0,
                      std::chrono::milliseconds timeout = k_wait_bound) const {
        return poll_until([&] { return handled_since(title, from); }, timeout);
    }

    // The recorder toolbar's clock as its records after `from` show it: the
    // process that drew it and the latest whole second it showed. The
    // toolbar reports only the seconds it drew, and a loaded machine may
    // draw its first frame of a recording seconds in, so a test waits for
    // "at least n seconds", never for one particular second.
    struct Shown {
        pid_t pid = 0;
        long long seconds = -1;
    };
    Shown recording_shown(Mark from = 0) const {
        static constexpr std::string_view prefix = "recording shows ";
        Shown shown;
        const auto all = lines();
        for (std::size_t i = from; i < all.size(); ++i) {
            const std::string& line = all[i];
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            const std::string_view record = std::string_view(line).substr(space + 1);
            if (!record.starts_with(prefix) || !record.ends_with(" s")) continue;
            const std::string number(record.substr(prefix.size(), record.size() - prefix.size() - 2));
            if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
            const long long seconds = std::stoll(number);
            if (seconds >= shown.seconds) shown = {static_cast<pid_t>(std::stol(line.substr(0, space))), seconds};
        }
        return shown;
    }
    // Waits until the toolbar has shown `seconds` or more after `from`.
    bool wait_recording_shown(long long seconds, Mark from = 0,
                              std::chrono::milliseconds timeout = k_wait_bound) const {
        return poll_until([&] { return recording_shown(from).seconds >= seconds; }, timeout);
    }

    static std::string frame_record(std::string_view title) { return "frame " + std::string(title); }
    const std::filesystem::path& path() const { return m_path; }

private:
    static int next_id() {
        static int id = 0;
        return ++id;
    }
    static bool matches(const std::string& line, std::string_view record) {
        const auto space = line.find(' ');
        return space != std::string::npos && std::string_view(line).substr(space + 1) == record;
    }
    std::vector<std::string> lines() const {
        std::ifstream in(m_path);
        std::vector<std::string> out;
        std::string line;
        // A line still being written has no newline yet: left for the next look.
        while (std::getline(in, line))
            if (!in.eof()) out.push_back(line);
        return out;
    }

    std::filesystem::path m_path;
    std::string m_old;
};

// Moves the pointer to (x, y) and waits until it is there. Beside it first:
// xdotool's --sync waits for a motion, and there is none when the pointer is
// in place already.
inline bool moved_to(int x, int y) {
    return run_command({"xdotool", "mousemove", std::to_string(x + 1), std::to_string(y)}) == 0 &&
           run_command({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}) == 0;
}

// A left click at (x, y) held until the session `session` ("step-capture")
// has seen the button go down, then until it has seen it go up: a session
// that polls the button misses no press however late its thread runs.

inline bool held_click(int x, int y, std::string_view session) {
    const std::string press = "press " + std::string(session), release = "release " + std::string(session);
    const auto presses = readiness::count(press), releases = readiness::count(release);
    if (!moved_to(x, y) || run_command({"xdotool", "mousedown", "1"}) != 0) return false;
    const bool pressed = readiness::wait_for(press, presses + 1, k_wait_bound);
    const bool up = run_command({"xdotool", "mouseup", "1"}) == 0;
    return pressed && up && readiness::wait_for(release, releases + 1, k_wait_bound);
}

// The same for a session in a program the test started with `records`.
inline bool held_click(const Records& records, int x, int y, std::string_view session) {
    const std::string press = "press " + std::string(session), release = "release " + std::string(session);
    if (!moved_to(x, y)) return false;
    const auto from = records.mark();
    if (run_command({"xdotool", "mousedown", "1"}) != 0) return false;
    const bool pressed = records.wait(press, 1, from);
    const bool up = run_command({"xdotool", "mouseup", "1"}) == 0;
    return pressed && up && records.wait(release, 1, from);
}

// A left click at (x, y) on a window of the frame layer, the move and the
// press each sent once the program that draws `title` (alone in its
// process) has drawn two frames after the one before: the window has seen
// the press before the release however loaded the machine. Nothing is
// waited for after the release: the click may end the program.
inline bool window_click(const Records& records, std::string_view title, int x, int y) {
    auto seen = [&](std::vector<std::string> argv) {
        const auto mark = records.mark();
        return run_command(argv) == 0 && records.wait_frames(title, 2, mark);
    };
    // Beside it first: a move to where the pointer already is sends nothing.
    return run_command({"xdotool", "mousemove", std::to_string(x + 1), std::to_string(y)}) == 0 &&
           seen({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}) &&
           seen({"xdotool", "mousedown", "1"}) && run_command({"xdotool", "mouseup", "1"}) == 0;
}

// A left-button drag with xdotool from `from` through `steps` moves to `to`,
// each step (the press and the release too) sent once the program that
// draws `title` has handled the one before and drawn: it sees every
// step, however loaded the machine. With `release_ends`, nothing is waited
// for after the release: it ends the program.
inline bool xdotool_drag(const Records& records, std::string_view title, std::pair<int, int> from,
                         std::pair<int, int> to, int steps = 3, bool release_ends = false) {
    auto sent = [&](std::vector<std::string> argv) {
        const auto mark = records.mark();
        return run_command(argv) == 0 && records.wait_handled(title, mark);
    };
    // Beside the start first: a move to where the pointer already is sends
    // nothing to wait on.
    if (run_command({"xdotool", "mousemove", std::to_string(from.first + 1), std::to_string(from.second)}) != 0)
        return false;
    if (!sent({"xdotool", "mousemove", std::to_string(from.first), std::to_string(from.second)})) return false;
    if (!sent({"xdotool", "mousedown", "1"})) return false;
    for (int i = 1; i <= steps; ++i) {
        const int x = from.first + (to.first - from.first) * i / steps;
        const int y = from.second + (to.second - from.second) * i / steps;
        if (!sent({"xdotool", "mousemove", std::to_string(x), std::to_string(y)})) return false;
    }
    if (release_ends) return run_command({"xdotool", "mouseup", "1"}) == 0;
    return sent({"xdotool", "mouseup", "1"});
}

}  // namespace qy::test
