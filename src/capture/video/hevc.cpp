/*
 * Makes H.265 copies of movies by running ffmpeg as a child process. The transcode walks
 * k_encoders in order, skips names the probe did not find, and stops at the first encoder that
 * succeeds. A failing encoder only adds its message to a list, which becomes the final error if
 * none works. The probe's answer is shared by the whole process, so availability checks and
 * transcodes agree.
 */
#include "capture/video/hevc.hpp"

#include "capture/video/edit/files.hpp"
#include "capture/video/ffmpeg.hpp"
#include "core/basics/child_process.hpp"
#include "core/basics/file.hpp"
#include "core/basics/log.hpp"
#include "core/basics/utf8.hpp"

#include <algorithm>

namespace qy::capture::video::hevc {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_log = "qy_capture::video::hevc";

// Any name other than libx265 gets the second set, so a new entry in k_encoders needs its own
// branch unless it accepts -cq and these presets.
std::vector<std::string> encoder_options(std::string_view encoder) {
    if (encoder == "libx265")
        return {"-preset", "fast", "-crf", "26", "-x265-params", "log-level=error"};
    return {"-preset", "p5", "-cq", "28"};
}

// The length of the Unicode white-space character at `s[i]`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    // Where char is signed, bytes above 0x7F would be negative and never equal 0xE2 below.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // substr stops at the end of the string, so a sequence cut short compares unequal instead of
    // being read past the end.
    auto is = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
    if (is("\u0085") || is("\u00A0")) return 2;
    if (is("\u1680") || is("\u2028") || is("\u2029") || is("\u202F") || is("\u205F") ||
        is("\u3000"))
        return 3;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) <= 0x8A)
        return 3;  // U+2000 … U+200A
    return 0;
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        if (const std::size_t n = space_at(s, i)) {
            // Runs of separators give no empty words: in "a  b" the second space finds i == start
            // and pushes nothing.
            if (i > start) out.push_back(s.substr(start, i - start));
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

// One file under two names: the same spelling, the same place once "." and
// ".." are resolved, or the same inode (links and hard links).
bool one_file(const fs::path& a, const fs::path& b) {
    return a == b || absolute_path(a) == absolute_path(b) || edit::same_file(a, b);
}

}  // namespace

std::vector<std::string> probe_hevc_encoders(const fs::path& ffmpeg) {
    const std::string program = absolute_path(ffmpeg).string();
    core::child_process::RunOptions options;
    options.max_error = 0;
    auto done = core::child_process::run({program, "-hide_banner", "-encoders"}, options);
    // The words are views into this string, so it must outlive the search. A failed run leaves it
    // empty, and nothing is found.
    const std::string text = done ? lossy_utf8(done->out) : std::string();
    const std::vector<std::string_view> listed = words(text);
    std::vector<std::string> found;
    // Walking k_encoders rather than the listing keeps the order of preference and yields no
    // duplicates.
    for (const std::string_view name : k_encoders)
        if (std::find(listed.begin(), listed.end(), name) != listed.end())
            found.emplace_back(name);
    return found;
}

// Threads racing on the first call wait for one probe to finish. An empty result is kept too, so
// an encoder installed later goes unnoticed until restart.
std::vector<std::string> ffmpeg_hevc_encoders(const fs::path& ffmpeg) {
    // Leaked on purpose: workers may still ask during exit.
    static const auto* found = new std::vector<std::string>(probe_hevc_encoders(ffmpeg));
    return *found;
}

// Without an ffmpeg path the probe is not run, so the cache stays unfilled.
bool hevc_available() {
    const auto ffmpeg = ffmpeg_path();
    return ffmpeg && !ffmpeg_hevc_encoders(*ffmpeg).empty();
}

Result<void> transcode_hevc(const fs::path& input, const fs::path& output) {
    // ffmpeg reading the file it is writing would destroy it.
    if (one_file(input, output)) return fail("input and output must differ");
    std::vector<std::string> failures;
    if (const auto ffmpeg = ffmpeg_path()) {
        const std::vector<std::string> available = ffmpeg_hevc_encoders(*ffmpeg);
        const std::string source = absolute_path(input).string();
        std::string extension = output.extension().string();
        if (!extension.empty()) extension.erase(0, 1);
        for (const std::string_view encoder : k_encoders) {
            if (std::find(available.begin(), available.end(), encoder) == available.end())
                continue;
            auto produced = core::file::replace_with(
                absolute_path(output), extension, [&](const fs::path& temp) -> Result<void> {
                    // Options before -i apply to the input, later ones to the output. The "?" lets
                    // a movie without audio through.
                    std::vector<std::string> args = {"-protocol_whitelist", "file", "-i", source,
                                                     "-map", "0:v:0", "-map", "0:a?", "-c:v",
                                                     std::string(encoder)};
                    for (std::string& o : encoder_options(encoder)) args.push_back(std::move(o));
                    for (const char* a : {"-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-c:a", "copy",
                                          "-movflags", "+faststart"})
                        args.emplace_back(a);
                    // The output path comes last, after the options that apply to it.
                    args.push_back(absolute_path(temp).string());
                    return run_ffmpeg(*ffmpeg, args);
                });
            if (produced) return ok();
            const std::string why = produced.error().to_string();
            log::warn(k_log, "HEVC encoder {} failed: {}", encoder, why);
            failures.push_back(fmt::format("{}: {}", encoder, why));
        }
    }
    // An empty list means no encoder was even tried, which gets the install hint instead.
    if (!failures.empty()) return fail("H.265 encoding failed: {}", fmt::join(failures, "; "));
    return fail("no H.265 encoder available (install ffmpeg with libx265)");
}

}  // namespace qy::capture::video::hevc
