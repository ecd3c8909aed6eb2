/*
 * Builds file names for saved captures. expand_pattern fills the tokens of a pattern from the
 * document or the clock and passes the result through clean_name, which decodes to code points,
 * replaces unsuitable characters, trims and cuts. unique_path and claim_unique_path take a stem
 * and an extension and count up until a name is free; the first only looks, the second creates the
 * file.
 */
#include "core/export/filenames.hpp"

#include "core/basics/file.hpp"
#include "core/model/document.hpp"
#include "core/basics/utf8.hpp"

#include <sys/stat.h>

#include <ctime>
#include <vector>

namespace qy::core::export_ {

namespace {

// Counts code points, not bytes: 60 of them take at most 240 bytes in UTF-8.
constexpr std::size_t k_max_chars = 60;

// Gives one code point per valid sequence and U+FFFD for bad input, so it never rejects a text. C3
// A9 becomes (0x03 << 6) | 0x29 = 0xE9.
std::vector<char32_t> decode_utf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4, cp = c & 0x07;
        // Counts the bytes accepted so far, the lead included. For E2 82 41 the loop stops with k
        // at 2, so one U+FFFD stands for E2 82 and decoding resumes at 41, which is kept as A.
        std::size_t k = 1;
        for (; len && k < len && i + k < s.size(); ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) break;
            // Reject overlong forms, surrogates and values past U+10FFFF as
            // soon as the second byte shows them.
            if (k == 1 && ((c == 0xE0 && cc < 0xA0) || (c == 0xED && cc > 0x9F) ||
                           (c == 0xF0 && cc < 0x90) || (c == 0xF4 && cc > 0x8F)))
                break;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (len == 0 || k < len) {
            out.push_back(0xFFFD);  // one replacement per maximal bad prefix
            i += std::max<std::size_t>(k, 1);
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Inserted text is not searched again for the same token, so a value that contains it cannot loop
// for ever. from is still 0 only when nothing matched, and text is then left as it was.
void replace_all(std::string& text, std::string_view token, std::string_view with) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, from)) {
        out.append(text, from, at - from);
        out += with;
        from = at + token.size();
    }
    if (from == 0) return;
    out.append(text, from);
    text = std::move(out);
}

std::string format_time(const std::tm& tm, const char* format) {
    char buf[128];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace

std::string lossy_utf8(std::string_view text) {
    std::string out;
    for (char32_t c : decode_utf8(text)) append_utf8(out, c);
    return out;
}

std::string clean_name(std::string_view text) {
    std::vector<char32_t> cps = decode_utf8(text);
    for (char32_t& c : cps) {
        switch (c) {
            case U'/':
            case U'\\':
            case U':':
            case U'*':
            case U'?':
            case U'"':
            case U'<':
            case U'>':
            case U'|':
                c = U'-';
                break;
            default:
                break;
        }
    }
    // Trimming comes before control characters are replaced, so a leading tab is dropped rather
    // than turned into a dash.
    std::size_t a = 0, b = cps.size();
    while (a < b && is_white_space(cps[a])) ++a;
    while (b > a && is_white_space(cps[b - 1])) --b;
    std::string out;
    for (std::size_t i = a; i < b && i - a < k_max_chars; ++i) {
        char32_t c = cps[i];
        // Control characters inside the name (a NUL above all) would cut or
        // garble the path handed to the system.
        if (c < 0x20 || c == 0x7F) c = U'-';
        append_utf8(out, c);
    }
    return out;
}

std::string expand_pattern(std::string_view pattern, const Document* document,
                           std::uint32_t counter) {
    std::tm tm{};
    if (document) {
        // The stored instant in its own stored offset.
        const LocalDateTime& t = document->meta.created;
        // Adding the offset first makes the UTC conversion of gmtime_r give wall-clock time: 0
        // seconds with an offset of 3600 reads 01:00. The zone of this machine plays no part.
        const std::time_t shifted = static_cast<std::time_t>(t.unix_seconds + t.utc_offset);
        gmtime_r(&shifted, &tm);
    } else {
        const std::time_t now = std::time(nullptr);
        localtime_r(&now, &tm);
    }
    // A missing fact gives "Capture", while one that is present but empty stays empty. Cleaning
    // each fact by itself limits a long title to 60 characters before it joins the rest.
    auto fact = [&](const std::optional<std::string>* value) -> std::string {
        if (!value || !value->has_value()) return "Capture";
        return clean_name(**value);
    };

    std::string text(pattern);
    replace_all(text, "{date}", format_time(tm, "%Y-%m-%d"));
    replace_all(text, "{time}", format_time(tm, "%H.%M.%S"));
    replace_all(text, "{datetime}", format_time(tm, "%Y-%m-%d at %H.%M.%S"));
    replace_all(text, "{app}", fact(document ? &document->meta.app_name : nullptr));
    replace_all(text, "{title}", fact(document ? &document->meta.window_title : nullptr));
    replace_all(text, "{type}",
                document ? std::string(label(document->meta.capture_type)) : "Capture");
    replace_all(text, "{counter}", fmt::format("{:03}", counter));
    replace_all(text, "{width}", document ? std::to_string(document->base.width()) : "");
    replace_all(text, "{height}", document ? std::to_string(document->base.height()) : "");
    // A second cleaning covers the pattern's own characters and applies the length limit to the
    // joined text.
    std::string cleaned = clean_name(text);
    if (cleaned.empty()) return "Capture";
    return cleaned;
}

std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view stem,
                                  std::string_view ext) {
    auto exists = [](const std::filesystem::path& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
    };
    // With "shot.png" and "shot 2.png" present the result is "shot 3.png". A link whose target is
    // gone counts as free, since stat follows it.
    std::filesystem::path candidate = folder / fmt::format("{}.{}", stem, ext);
    for (std::uint64_t n = 2; exists(candidate); ++n)
        candidate = folder / fmt::format("{} {}.{}", stem, n, ext);
    return candidate;
}

Result<std::filesystem::path> claim_unique_path(const std::filesystem::path& folder,
                                                std::string_view stem, std::string_view ext) {
    std::filesystem::path candidate = folder / fmt::format("{}.{}", stem, ext);
    for (std::uint64_t n = 2;; ++n) {
        // Only a false result moves on to the next number; an error leaves through QY_TRY, so a
        // lasting failure reported that way cannot keep the loop running.
        if (QY_TRY(file::create_new(candidate))) return candidate;
        candidate = folder / fmt::format("{} {}.{}", stem, n, ext);
    }
}

}  // namespace qy::core::export_
