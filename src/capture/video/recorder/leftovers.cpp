/*
 * Recognises a recording's stray files by their names, then deletes those that no longer seem to
 * have an owner. The sweep opens the folder once and the form of each name picks the test: a file
 * lock for payloads and half-written movies, a process id and file age for other temporaries.
 * Checks and deletions go through that one folder descriptor, so they keep meaning the same
 * directory even if its path changes meanwhile.
 */
#include "capture/video/recorder/leftovers.hpp"

#include "capture/video/recorder/thread.hpp"
#include "core/basics/log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <string>

namespace qy::capture::video::recorder {

namespace {

constexpr std::int64_t k_reused_pid_secs = 24 * 3600;

// An empty string fails, so a name with nothing between its last two dots is not taken for a
// leftover.
bool all_of(std::string_view s, std::string_view set) {
    return !s.empty() && s.find_first_not_of(set) == std::string_view::npos;
}

constexpr std::string_view k_hex = "0123456789abcdef";
constexpr std::string_view k_digits = "0123456789";

// ".{name}.{hex}.qypart": the writer's payload.
bool payload_form(std::string_view name) {
    constexpr std::string_view tail = ".qypart";
    // The shortest match is 11 characters, such as ".a.0.qypart": 4 before the 7 of the tail.
    if (name.size() < 4 + tail.size() || name[0] != '.' || !name.ends_with(tail)) return false;
    const std::string_view rest = name.substr(0, name.size() - tail.size());
    const std::size_t dot = rest.rfind('.');
    return dot != std::string_view::npos && dot > 1 && all_of(rest.substr(dot + 1), k_hex);
}

// "{stem}.{12 hex}.qywrite": a movie being written beside its output.
bool write_form(std::string_view name) {
    constexpr std::string_view tail = ".qywrite";
    if (!name.ends_with(tail)) return false;
    const std::string_view rest = name.substr(0, name.size() - tail.size());
    const std::size_t dot = rest.rfind('.');
    return dot != std::string_view::npos && rest.size() - dot - 1 == 12 &&
           all_of(rest.substr(dot + 1), k_hex);
}

// ".{stem}.{pid}.{suffix}" with a recorder's suffix: its process id.
std::optional<pid_t> temp_form(std::string_view name) {
    if (name.size() < 4 || name[0] != '.') return std::nullopt;
    // ".wav" must come last: tried first on ".clip.4242.system.wav" it would leave "system" where
    // the process id belongs, and the name would be refused.
    for (std::string_view suffix : {".system.wav", ".mix.wav", ".video.mp4", ".wav"}) {
        if (!name.ends_with(suffix)) continue;
        const std::string_view rest = name.substr(0, name.size() - suffix.size());
        const std::size_t dot = rest.rfind('.');
        if (dot == std::string_view::npos || dot == 0) return std::nullopt;
        const std::string_view pid = rest.substr(dot + 1);
        // Nine digits at most, so the value fits a 32-bit pid_t and std::stol cannot throw.
        if (!all_of(pid, k_digits) || pid.size() > 9) return std::nullopt;
        return static_cast<pid_t>(std::stol(std::string(pid)));
    }
    return std::nullopt;
}

// Signal 0 delivers nothing and only probes. EPERM means the process exists under another user, so
// only ESRCH counts as gone.
bool process_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// A payload or half-written movie whose writer is alive holds its lock.
bool nobody_holds(int dir, const char* name) {
    // O_NONBLOCK keeps a FIFO with a matching name from stalling the sweep.
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool free = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace

bool is_recording_leftover(std::string_view name) {
    return payload_form(name) || write_form(name) || temp_form(name).has_value();
}

std::size_t sweep_leftovers(const std::filesystem::path& folder) {
    const int dir = ::open(folder.empty() ? "." : folder.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return 0;
    // closedir closes the descriptor it was given, so the listing gets a duplicate and `dir` stays
    // usable for the calls below.
    DIR* listing = ::fdopendir(::dup(dir));
    if (!listing) {
        ::close(dir);
        return 0;
    }
    const std::int64_t now = std::time(nullptr);
    const pid_t self = ::getpid();
    std::size_t removed = 0;
    while (const dirent* e = ::readdir(listing)) {
        const std::string_view name = e->d_name;
        bool stale = false;
        if (payload_form(name) || write_form(name)) {
            stale = nobody_holds(dir, e->d_name);
        } else if (const auto pid = temp_form(name); pid && *pid != self) {
            struct stat st {};
            stale = ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                    (process_gone(*pid) || now - static_cast<std::int64_t>(st.st_mtime) > k_reused_pid_secs);
        }
        if (stale && ::unlinkat(dir, e->d_name, 0) == 0) {
            log::warn(k_log_target, "removed {} left by a recording that never ended",
                      (folder / e->d_name).string());
            ++removed;
        }
    }
    ::closedir(listing);
    ::close(dir);
    return removed;
}

}  // namespace qy::capture::video::recorder
