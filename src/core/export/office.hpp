#pragma once
// Step guides as minimal Office Open XML packages: a Word document and a
// PowerPoint deck, every part generated here as text, one PNG per step.
// Written in place on the caller's thread.

#include "core/basics/error.hpp"
#include "core/export/guide.hpp"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qy::core::office {

// Errors: "creating {path}" when the file cannot be made; a picture that
// cannot be encoded, or a ZIP or write failure, unchanged (the file stays
// as far as it was written).
Result<void> write_docx(std::string_view title, std::span<const guide::GuideStep> steps,
                        const std::filesystem::path& path);
Result<void> write_pptx(std::string_view title, std::span<const guide::GuideStep> steps,
                        const std::filesystem::path& path);

struct Relationship {
    std::string id;
    std::string type;
    std::string target;
};

// The XML escaping of user text: " & < > as entities, C0 controls other
// than tab, line feed and carriage return dropped; invalid UTF-8 becomes
// U+FFFD and the non-characters U+FFFE and U+FFFF are dropped, which Word
// refuses in a document.
std::string esc(std::string_view text);

// The core-properties part for the title, created and modified at `now`.
std::string core_props(std::string_view title, std::time_t now);
std::string core_props(std::string_view title);
// A relationships part listing them in order (nothing escaped).
std::string relationships(std::span<const Relationship> rels);
// The presentation theme part.
std::string theme();

struct TextBox {
    std::uint32_t id = 0;
    std::string name;
    std::int64_t x = 0, y = 0, cx = 0, cy = 0;  // EMU
    std::string text;
    std::uint32_t size = 0;  // whole points
    std::uint8_t bold = 0;
    std::string align;  // "ctr" or "l"
};
// One PowerPoint text shape.
std::string text_box(const TextBox& box);

// The step's picture as an RGBA PNG.
Result<std::vector<std::uint8_t>> png(const RgbaImage& image);

// A w × h pixel picture (96 per inch) in a W × H EMU box: shrunk to fit,
// never enlarged, rounded halves away from zero.
struct Extent {
    std::int64_t cx = 0, cy = 0;
    bool operator==(const Extent&) const = default;
};
Extent picture_size(std::uint32_t w, std::uint32_t h, std::int64_t box_w, std::int64_t box_h);

// "Step {n}. {caption}" with the trimmed caption, or "Step {n}" when it is
// blank; not escaped.
std::string step_heading(std::size_t n, std::string_view caption);

}  // namespace qy::core::office
