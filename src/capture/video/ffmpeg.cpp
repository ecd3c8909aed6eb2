/*
 * Locates an ffmpeg program and runs it as a child process. ffmpeg_path() looks at the two
 * environment variables first and falls back on one stored search by find_ffmpeg(). run_ffmpeg()
 * puts the fixed options before the caller's arguments and turns a failed start, a non-zero exit
 * or a signal into an error.
 */
#include "capture/video/ffmpeg.hpp"

#include "core/basics/child_process.hpp"
#include "core/basics/utf8.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace qy::capture::video {

namespace fs = std::filesystem;

namespace {

// Standard error kept for the message: enough for ffmpeg's last reasons,
// bounded whatever a damaged input makes it print.
constexpr std::size_t k_error_tail = 4096;

bool regular_file(const fs::path& p) {
    struct stat st {};
    // stat() follows links, so a link to a program counts, while a folder called ffmpeg does not.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string_view> env(const char* name) {
    const char* v = std::getenv(name);
    // Unset and empty stay distinct: an empty PATH still names the current folder, an unset one
    // names nothing. The view points into the environment's own storage.
    if (!v) return std::nullopt;
    return std::string_view(v);
}

std::string trimmed(std::string_view s) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t b = 0, e = s.size();
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

fs::path absolute_path(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    // Normalising works on the text alone: /a/./b/../c becomes /a/c without a look at the disk. If
    // the current folder cannot be read, p comes back unchanged.
    return ec ? p : a.lexically_normal();
}

std::optional<fs::path> find_ffmpeg(std::optional<std::string_view> path_variable,
                                    std::span<const fs::path> folders) {
    std::vector<fs::path> candidates;
    if (path_variable) {
        std::string_view rest = *path_variable;
        for (;;) {
            // "/a::/b" gives /a, the current folder and /b. Without a colon, substr() takes the
            // whole rest and the loop ends after that entry.
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            candidates.push_back(fs::path(entry.empty() ? "." : entry) / "ffmpeg");
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const fs::path& folder : folders) candidates.push_back(folder / "ffmpeg");
    for (const fs::path& c : candidates)
        if (regular_file(c)) return absolute_path(c);
    return std::nullopt;
}

std::optional<fs::path> ffmpeg_path() {
    if (const auto hide = env("QY_CAPTURE_NO_FFMPEG"); hide && !hide->empty() && *hide != "0")
        return std::nullopt;
    if (const auto named = env("QY_CAPTURE_FFMPEG")) {
        const fs::path p(*named);
        // A named file that cannot be used ends the lookup; it does not fall through to the
        // search, which could pick a different ffmpeg.
        if (named->empty() || !regular_file(p)) return std::nullopt;
        return absolute_path(p);
    }
    // Leaked on purpose: workers may still ask during exit.
    static const auto* found =
        new std::optional<fs::path>(find_ffmpeg(env("PATH"), k_ffmpeg_folders));
    // Later changes to PATH are not noticed, unlike changes to the two variables above.
    return *found;
}

Result<void> run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {absolute_path(ffmpeg).string(), "-y", "-hide_banner", "-nostdin",
                                     "-loglevel", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    core::child_process::RunOptions options;
    options.max_error = k_error_tail;
    auto done = core::child_process::run(argv, options);
    if (!done) return Failure{std::move(done).error().context("running ffmpeg")};
    if (done->success()) return ok();
    // A process ended by a signal has no exit status, so the two cases are worded apart.
    const std::string status = done->exited ? fmt::format("exit status {}", done->status)
                                            : fmt::format("signal {}", done->signal);
    return fail("ffmpeg exited with {}: {}", status, trimmed(lossy_utf8(done->err)));
}

}  // namespace qy::capture::video
