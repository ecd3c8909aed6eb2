#include "app/shell/util.hpp"

#include "core/basics/log.hpp"
#include "core/basics/utf8.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace qy::app::shell {

namespace fs = std::filesystem;

namespace {

// Starts argv[0] (searched on PATH) with standard input from the null
// device and does not wait for it; a detached thread reaps it so no zombie
// is left. Returns 0 or the errno of the failed start.
int spawn_detached(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return err;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

// A path that starts with "-" would be read by the opener as an option.
std::string as_operand(const std::string& path) {
    if (!path.empty() && path[0] == '-') return "./" + path;
    return path;
}

// Tries the openers in turn; the error of the last one when none starts.
int start_opener(const std::string& path) {
    const std::string operand = as_operand(path);
    int err = spawn_detached({"xdg-open", operand});
    if (err == ENOENT) err = spawn_detached({"gio", "open", operand});
    return err;
}

std::string opener_error(int err) {
    if (err == ENOENT) return "no opener (xdg-open or gio) was found";
    return std::strerror(err);
}

std::string strip_suffixes(std::string text, std::string_view suffix) {
    while (text.size() >= suffix.size() && std::string_view(text).ends_with(suffix))
        text.resize(text.size() - suffix.size());
    return text;
}

}  // namespace

void open_path(const std::string& path) {
    if (const int err = start_opener(path))
        log::error(k_target, "open {}: {}", path, opener_error(err));
}

fs::path reveal_target(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return path;
    return path.parent_path();
}

void reveal(const fs::path& path) {
    const fs::path target = reveal_target(path);
    if (const int err = start_opener(target.string()))
        log::error(k_target, "reveal {}: {}", target.string(), opener_error(err));
}

bool relaunch_when_gone(pid_t pid, const fs::path& exe) {
    const std::string script =
        "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; \"$2\" >/dev/null 2>&1 &";
    // The pid and path travel as positional parameters, never inside the
    // script text.
    return spawn_detached({"/bin/sh", "-c", script, "sh", std::to_string(pid), exe.string()}) == 0;
}

void relaunch_after_exit() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    (void)relaunch_when_gone(::getpid(), exe);
}

std::string human_bytes(std::uint64_t n) {
    constexpr std::uint64_t k_kb = 1024, k_mb = k_kb * 1024, k_gb = k_mb * 1024;
    char text[64];
    // printf rounds the exact binary value to nearest, ties to even, which
    // is the rounding wanted (1280 bytes are 1.2 KB).
    if (n < k_kb) return std::to_string(n) + " B";
    if (n < k_mb)
        std::snprintf(text, sizeof text, "%.1f KB",
                      static_cast<double>(n) / static_cast<double>(k_kb));
    else if (n < k_gb)
        std::snprintf(text, sizeof text, "%.1f MB",
                      static_cast<double>(n) / static_cast<double>(k_mb));
    else
        std::snprintf(text, sizeof text, "%.2f GB",
                      static_cast<double>(n) / static_cast<double>(k_gb));
    return text;
}

std::string program_label(std::string_view path) {
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const auto slash = trimmed.rfind('/');
    std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    // Only a normal name counts: not the root, ".", ".." or nothing.
    if (name.empty() || name == "." || name == "..") name = path;
    std::string label = strip_suffixes(lossy_utf8(name), ".app");
    return strip_suffixes(std::move(label), ".exe");
}

std::array<std::uint8_t, 4> premultiply(std::array<std::uint8_t, 4> rgba) {
    const unsigned a = rgba[3];
    if (a == 0) return {0, 0, 0, 0};
    if (a == 255) return rgba;
    auto mul = [a](unsigned c) {
        const unsigned x = c * a + 128;
        return static_cast<std::uint8_t>((x + (x >> 8)) >> 8);
    };
    return {mul(rgba[0]), mul(rgba[1]), mul(rgba[2]), rgba[3]};
}

std::uint32_t to_c32(core::Color color) {
    const auto p = premultiply({color.r, color.g, color.b, color.a});
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace qy::app::shell
