#pragma once
// Step-by-step guides: one step per capture (its flattened picture and a
// caption), written as a self-contained HTML page, Markdown with a folder of
// pictures, or a Word or PowerPoint file (office.hpp). Runs on the caller's
// thread; files are written in place.

#include "core/basics/pixels.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qy::core {
class Document;
}

namespace qy::core::guide {

struct GuideStep {
    RgbaImage image;      // the document flattened with its effects
    std::string caption;  // possibly empty

    // The first text or callout text that is not blank (trimmed), else the
    // window title as stored, else empty.
    static GuideStep from_document(const Document& document);
};

enum class GuideFormat : std::uint8_t { Html, Markdown, Word, PowerPoint };

// By the extension of the path's last component, ASCII case ignored: md and
// markdown, docx, pptx; anything else (none, ".md" alone, htm) is Html.
GuideFormat from_path(const std::filesystem::path& path);

// Writes the guide in from_path(path)'s format and returns every file
// written: the guide first, then (Markdown) the pictures in step order.
// Errors: "creating {folder}", "writing {path}" (HTML, Markdown and its
// pictures); an HTML picture that cannot be encoded fails without context
// and writes nothing; the office writers' errors pass unchanged.
Result<std::vector<std::filesystem::path>> export_guide(std::string_view title,
                                                        std::span<const GuideStep> steps,
                                                        const std::filesystem::path& path);

// & < > and " as entities, in that order; everything else as it is.
std::string escape_html(std::string_view text);
// RFC 4648 with padding and no line breaks.
std::string base64(std::span<const std::uint8_t> bytes);

// The text without Unicode White_Space at either end.
std::string trim_white_space(std::string_view text);

// The steps' pictures as PNG, encoded on the worker pool (the same bytes as
// one after the other); a picture that cannot be encoded holds its error.
std::vector<Result<std::vector<std::uint8_t>>> encode_pictures(std::span<const GuideStep> steps);

}  // namespace qy::core::guide
