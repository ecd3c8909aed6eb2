// Step guides as an HTML page or Markdown with pictures; the office formats
// are in office.cpp.
//
// [SECTION] Steps and formats
// [SECTION] Text helpers
// [SECTION] Writing files
// [SECTION] HTML
// [SECTION] Markdown
// [SECTION] Export

#include "core/export/guide.hpp"

#include "core/export/guide_p.hpp"
#include "core/export/office.hpp"
#include "core/formats/codecs.hpp"
#include "core/basics/utf8.hpp"
#include "core/model/document.hpp"
#include "core/render/render.hpp"

#include <tbb/parallel_for.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qy::core::guide {

namespace fs = std::filesystem;

namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point starting at s[i] and its length in bytes; a byte that
// starts no valid sequence counts as one code point that is not white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    // i must be below s.size(). The length returned is at least 1, so a caller that adds it moves
    // on whatever the bytes are.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {c, 1};
    // The lead byte's high bits give the length: 110xxxxx starts 2 bytes, 1110xxxx 3 and 11110xxx
    // 4. A stray continuation byte such as 0x80 matches none and gets 0.
    const std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
    // The lead byte keeps its low 5, 4 or 3 bits and each continuation byte adds 6 more. E2 80 83
    // runs through 0x2 and 0x80 to 0x2003, an em space.
    char32_t cp = n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (d & 0x3Fu);
    }
    return {cp, n};
}

}  // namespace

// [SECTION] Steps and formats

GuideStep GuideStep::from_document(const Document& document) {
    GuideStep step;
    step.image = render::flatten(document);
    for (const auto& object : document.objects) {
        const std::string* text = nullptr;
        if (const auto* t = std::get_if<TextObj>(&object.kind)) text = &t->text;
        if (const auto* c = std::get_if<CalloutObj>(&object.kind)) text = &c->text;
        if (!text) continue;
        std::string trimmed = trim_white_space(*text);
        if (trimmed.empty()) continue;
        step.caption = std::move(trimmed);
        return step;
    }
    if (document.meta.window_title) step.caption = *document.meta.window_title;
    return step;
}

GuideFormat from_path(const fs::path& path) {
    const fs::path name = path.filename();
    const std::string text = name.string();
    if (text.empty() || text == "." || text == "..") return GuideFormat::Html;
    const auto dot = text.rfind('.');
    // No dot, or only a leading one as in ".md", means no extension. "guide." has an empty
    // extension, which matches nothing below and ends as Html.
    if (dot == std::string::npos || dot == 0) return GuideFormat::Html;
    const std::string_view ext = std::string_view(text).substr(dot + 1);
    if (lossy_utf8(ext) != ext) return GuideFormat::Html;
    std::string lower;
    // Only A to Z are folded, by hand, so the outcome does not depend on the locale: "DOCX" and
    // "Docx" both become "docx".
    for (char c : ext) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (lower == "md" || lower == "markdown") return GuideFormat::Markdown;
    if (lower == "docx") return GuideFormat::Word;
    if (lower == "pptx") return GuideFormat::PowerPoint;
    return GuideFormat::Html;
}

// [SECTION] Text helpers

std::string trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [cp, n] = decode_at(text, begin);
        // An invalid byte decodes to U+FFFD, which is not white space, so trimming stops there and
        // the byte stays in the text.
        if (!is_white_space(cp)) break;
        begin += n;
    }
    // From the end: step back over continuation bytes to a sequence's start.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4)
            --start;
        const auto [cp, n] = decode_at(text, start);
        // The decoded sequence must end exactly at end. For a space followed by a stray 0x80,
        // start lands on the space with n = 1, one byte short, so both bytes stay.
        if (start + n != end || !is_white_space(cp)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

// One pass over the input, so the ampersand of an entity just written is not escaped a second
// time. A single quote passes through, so attribute values holding the result must stand in double
// quotes.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    static constexpr char k_alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for every three bytes or part of them: 4 bytes give (4 + 2) / 3 * 4 = 8. The
    // writes through o below fill exactly this size.
    out.resize((bytes.size() + 2) / 3 * 4);
    std::size_t o = 0, i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, read off as four 6-bit indexes: 4D 61 6E gives 19, 22, 5 and
        // 46, which is "TWFu".
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                                bytes[i + 2];
        out[o++] = k_alphabet[(v >> 18) & 63];
        out[o++] = k_alphabet[(v >> 12) & 63];
        out[o++] = k_alphabet[(v >> 6) & 63];
        out[o++] = k_alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left. The missing ones count as zero bits and = marks them: 4D
        // alone gives "TQ==", 4D 61 gives "TWE=".
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        out[o++] = k_alphabet[(v >> 18) & 63];
        out[o++] = k_alphabet[(v >> 12) & 63];
        out[o++] = rest == 2 ? k_alphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

std::vector<Result<std::vector<std::uint8_t>>> encode_pictures(std::span<const GuideStep> steps) {
    // Every slot exists before the workers start and each worker writes only its own, so no lock
    // is needed and results stay in step order.
    std::vector<Result<std::vector<std::uint8_t>>> out(steps.size(), std::vector<std::uint8_t>{});
    // A step at a time per worker: each picture is encoded whole by the
    // same single-stream encoder, so the bytes do not depend on the split.
    tbb::parallel_for(std::size_t{0}, steps.size(),
                      [&](std::size_t i) { out[i] = export_::encode_png(steps[i].image); });
    return out;
}

// [SECTION] Writing files

namespace detail {

// Success empties an existing file at once, which is why write_html encodes its pictures before
// calling this. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
Result<OutFile> OutFile::create(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail("{}", std::strerror(errno));
    return OutFile(file::Fd(fd));
}

Result<void> OutFile::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // write may take only part of the span; the loop then goes on with the rest. An
        // interrupted call that wrote nothing is repeated with the same bytes, and an empty span
        // makes no call.
        const ssize_t n = ::write(m_fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("{}", std::strerror(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return ok();
}

// The last step of a writer: some file systems report a failed write only at close, and dropping
// the OutFile without this call would lose that error.
Result<void> OutFile::close() {
    if (const int e = m_fd.close(); e != 0) return fail("{}", std::strerror(e));
    return ok();
}

}  // namespace detail

namespace {

using detail::OutFile;

Result<void> write_whole(const fs::path& path, std::string_view text) {
    auto out = QY_TRY_CTX(OutFile::create(path), "writing {}", path.string());
    QY_TRY_CTX(out.write(text), "writing {}", path.string());
    QY_TRY_CTX(out.close(), "writing {}", path.string());
    return ok();
}

// [SECTION] HTML

constexpr std::string_view k_page_head = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
body { font: 16px/1.5 -apple-system, BlinkMacSystemFont, "Segoe UI", Inter, sans-serif; margin: 0; background: #f4f5f7; color: #1d2128; }
main { max-width: 1000px; margin: 0 auto; padding: 32px 16px 64px; }
h1 { font-size: 28px; margin: 0 0 24px; }
.step { background: #fff; border-radius: 10px; box-shadow: 0 1px 4px rgba(0,0,0,.12); padding: 16px 20px 20px; margin-bottom: 24px; }
.step h2 { font-size: 18px; margin: 0 0 12px; display: flex; align-items: center; gap: 10px; }
.n { display: inline-grid; place-items: center; width: 28px; height: 28px; border-radius: 50%; background: #e8392d; color: #fff; font-size: 15px; flex: none; }
img { max-width: 100%; height: auto; border: 1px solid #dde0e5; border-radius: 6px; }
</style>
</head>
<body>
<main>
<h1>{title}</h1>
)";

constexpr std::string_view k_page_tail = R"(</main>
</body>
</html>
)";

// Replaces every token but never looks inside the text it put in, so a title that itself contains
// {title} stays as typed. It is a plain search rather than fmt::format because the stylesheet is
// full of braces. token must not be empty, or the search would never advance.
std::string fill(std::string_view text, std::string_view token, std::string_view with) {
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(token); at != std::string_view::npos; at = text.find(token, from)) {
        out.append(text.substr(from, at - from));
        out.append(with);
        from = at + token.size();
    }
    out.append(text.substr(from));
    return out;
}

// The page goes to its file step by step, so only one step's Base64 text
// is held at a time; the bytes are those of the whole page built at once.
Result<void> write_html(std::string_view title, std::span<const GuideStep> steps,
                        const fs::path& path) {
    // All pictures are encoded before the file is created, so a picture that fails leaves an
    // existing guide untouched. The first error in step order is returned.
    std::vector<std::vector<std::uint8_t>> pngs;
    pngs.reserve(steps.size());
    for (auto& encoded : encode_pictures(steps)) pngs.push_back(QY_TRY(std::move(encoded)));

    const std::string context = fmt::format("writing {}", path.string());
    auto out = QY_TRY_CTX(OutFile::create(path), "{}", context);
    QY_TRY_CTX(out.write(fill(k_page_head, "{title}", escape_html(title))), "{}", context);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::size_t n = i + 1;
        // The width is the picture's own pixel width; the max-width rule in the page head still
        // shrinks it on narrow screens.
        std::string section = fmt::format(
            "<section class=\"step\">\n  <h2><span class=\"n\">{}</span>{}</h2>\n"
            "  <img alt=\"Step {}\" width=\"{}\" src=\"data:image/png;base64,",
            n, escape_html(steps[i].caption), n, steps[i].image.width());
        section += base64(pngs[i]);
        section += "\">\n</section>\n";
        // Swapping with an empty vector releases the PNG's memory; clear() would keep the capacity
        // until the end.
        std::vector<std::uint8_t>().swap(pngs[i]);
        QY_TRY_CTX(out.write(section), "{}", context);
    }
    QY_TRY_CTX(out.write(k_page_tail), "{}", context);
    QY_TRY_CTX(out.close(), "{}", context);
    return ok();
}

// [SECTION] Markdown

// The file name up to its last dot ("guide" without a name).
std::string markdown_stem(const fs::path& path) {
    // export_guide comes here only for an md or markdown extension, so the last return is the one
    // used: "guide.v2.md" gives "guide.v2".
    const std::string name = path.filename().string();
    if (name.empty() || name == ".") return "guide";
    const auto dot = name.rfind('.');
    if (name == ".." || dot == std::string::npos || dot == 0) return lossy_utf8(name);
    return lossy_utf8(std::string_view(name).substr(0, dot));
}

Result<std::vector<fs::path>> write_markdown(std::string_view title,
                                             std::span<const GuideStep> steps,
                                             const fs::path& path) {
    const std::string folder_name = markdown_stem(path) + "_images";
    const fs::path folder = path.parent_path() / folder_name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return Failure{error("{}", ec.message()).context(fmt::format("creating {}", folder.string()))};

    // A space would end a Markdown link target, so the link uses %20 while the folder on disk
    // keeps its real name: "my guide_images" is linked as my%20guide_images.
    std::string link_folder;
    for (char c : folder_name) {
        if (c == ' ')
            link_folder += "%20";
        else
            link_folder.push_back(c);
    }

    std::string text = fmt::format("# {}\n\n", trim_white_space(title));
    std::vector<fs::path> written{path};
    auto pngs = encode_pictures(steps);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::size_t n = i + 1;
        const std::string file_name = fmt::format("step-{:02}.png", n);
        const fs::path picture = folder / file_name;
        const auto bytes = QY_TRY_CTX(std::move(pngs[i]), "writing {}", picture.string());
        const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        QY_TRY(write_whole(picture, view));
        written.push_back(picture);
        const std::string heading =
            steps[i].caption.empty() ? fmt::format("Step {}", n) : steps[i].caption;
        text += fmt::format("## {}. {}\n\n![Step {}]({}/{})\n\n", n, heading, n, link_folder, file_name);
    }
    // The guide's text is written last, so a failed picture leaves an existing Markdown file as it
    // was; pictures already written stay in the folder.
    QY_TRY(write_whole(path, text));
    return written;
}

}  // namespace

// [SECTION] Export

Result<std::vector<fs::path>> export_guide(std::string_view title, std::span<const GuideStep> steps,
                                           const fs::path& path) {
    // The HTML and office writers return no file list, so their cases wrap the path themselves;
    // Markdown's list also holds its pictures.
    switch (from_path(path)) {
    case GuideFormat::Html:
        QY_TRY(write_html(title, steps, path));
        return std::vector<fs::path>{path};
    case GuideFormat::Markdown:
        return write_markdown(title, steps, path);
    case GuideFormat::Word:
        QY_TRY(office::write_docx(title, steps, path));
        return std::vector<fs::path>{path};
    case GuideFormat::PowerPoint:
        QY_TRY(office::write_pptx(title, steps, path));
        return std::vector<fs::path>{path};
    }
    return std::vector<fs::path>{path};
}

}  // namespace qy::core::guide
