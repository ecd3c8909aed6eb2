#pragma once
// Text that is painted into images: the process-wide font store (the
// embedded Inter faces plus, unless QUILLOTYPE_NO_SYSTEM_FONTS is set, the
// system's fonts), shaping and line breaking into a cached TextLayout, and
// drawing a layout into a pixmap.

#include "core/basics/pixels.hpp"
#include "core/render/canvas.hpp"
#include "core/model/style.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::core::render::text {

// A glyph drawn from a bitmap rather than its outline. Colour bitmaps (emoji)
// are drawn as they are; coverage bitmaps are white with the coverage as
// alpha and are tinted with the text colour.
struct GlyphShape {
    enum class Kind : std::uint8_t { Color, Coverage };
    Kind kind = Kind::Coverage;
    std::shared_ptr<const Pixmap> pixmap;
    float x = 0, y = 0;  // top-left in layout coordinates
};

// A place the caret can stand on a line: the byte offset in the laid-out
// text before which it stands, and its x in layout coordinates.
struct CaretStop {
    std::uint32_t byte = 0;
    float x = 0;
};

struct LineBox {
    float top = 0;
    float height = 0;
    // Every cluster boundary of the line in byte order, the line's end
    // included where a paragraph ends (a wrapped line's end is the next
    // line's start). Text editing maps bytes and pointer positions with it.
    std::vector<CaretStop> carets;
};

// A glyph's outline in font units, y up, with the box of its points. Shared
// by every layout that uses the glyph; defined where fonts are read.
struct GlyphOutline;

// A glyph drawn from its outline: its origin on the baseline in layout
// coordinates and the pixels per font unit. `glyph` names the face and
// glyph for the coverage cache.
struct OutlineGlyph {
    std::shared_ptr<const GlyphOutline> outline;
    std::uint64_t glyph = 0;
    float x = 0, y = 0;
    float scale = 1;
};

// A shaped, laid-out text in pixels from the top-left of its box, y down.
// Immutable once built and shared between the cache and its users.
struct TextLayout {
    std::vector<OutlineGlyph> glyphs;
    std::vector<GlyphShape> shapes;
    std::vector<Rect> decorations;  // underline and strike-through bars
    std::vector<LineBox> lines;
    float width = 0;   // the widest line
    float height = 0;  // bottom of the last line box

    // Every outline glyph as one path in layout coordinates (for outlined
    // text and turned drawing); absent when there is none.
    std::optional<Path> outline_path() const;
    // The approximate memory the layout holds (for the cache's budget).
    std::size_t byte_size() const;
    std::size_t caret_count() const {
        std::size_t n = 0;
        for (const LineBox& l : lines) n += l.carets.size();
        return n;
    }
};

// Shapes and lays out `text` (UTF-8; invalid bytes show as U+FFFD) in the
// style, wrapping at max(width, font size) when a width is given. Results
// are cached per text, font, spacing, alignment and width.
std::shared_ptr<const TextLayout> layout(std::string_view text, const TextStyle& style,
                                         std::optional<float> width = std::nullopt);

// Draws the layout with its top-left at (x, y) in the coordinates that
// `base` maps to target pixels: the outline stroke (when given, width above
// 0) under the fill, then the bars, then the bitmap glyphs. Under a map
// that only scales and moves, glyphs are drawn from coverage rasterised
// once per face, glyph, scale and 1/16-pixel phase; otherwise from their
// outlines.
void draw_layout(Pixmap& target, const TextLayout& layout, const Affine& base, Color color,
                 const std::optional<Stroke>& outline, float x, float y, float opacity);

// The unwrapped text in its own pixmap with a 1-pixel transparent margin;
// absent when the size cannot make a pixmap.
std::optional<Pixmap> render_label(std::string_view text, const TextStyle& style);

// The first family name of every face in the store, sorted, no duplicates.
std::vector<std::string> font_families();

// Builds the font store now (the first user would otherwise pay for it).
void warm_up();

// The text locale from a LANG value: up to the first ".", "_" turned into
// "-"; "en-US" when absent, empty, "C" or "POSIX".
std::string locale_from_lang(const char* lang);

// Entries in the layout cache (for tests and diagnostics). The cache keeps
// the most recently used layouts within a byte budget; a layout evicted
// stays valid for whoever holds it, and asking again lays it out anew.
std::size_t layout_cache_size();
// Sets the layout cache's byte budget (evicting what no longer fits);
// returns the previous one.
std::size_t set_layout_cache_budget(std::size_t bytes);

}  // namespace qy::core::render::text
