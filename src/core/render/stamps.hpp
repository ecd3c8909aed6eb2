#pragma once
// Stamp pictures: the built-in pictogram table, keyboard key caps drawn for
// any label, SVG documents rendered into premultiplied pixmaps with the
// program's own two Inter faces, and the process-wide cache of rendered
// built-ins.

#include "core/basics/pixels.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace qy::core::render::stamps {

// One built-in stamp. `key` is what documents store as the builtin id.
struct StampDef {
    std::string_view key;
    std::string_view label;     // shown in the picker
    std::string_view category;  // picker group
    std::string_view svg;       // a whole SVG document, 64 × 64
};

// The built-in stamps in picker order.
extern const std::array<StampDef, 43> k_stamps;

// Builtin ids that start with this name a key cap; the rest is its label.
inline constexpr std::string_view k_key_prefix = "key:";

// The cache of rendered built-ins is emptied whole when an insertion finds
// more than this many entries, or when it would grow past the byte bound; a
// single rendering above the byte bound is returned but never kept.
inline constexpr std::size_t k_render_cache_max_entries = 256;
inline constexpr std::size_t k_render_cache_max_bytes = std::size_t{64} << 20;

// The distinct categories of `k_stamps` in table order, then "Keys".
std::vector<std::string_view> categories();

// Width-to-height ratio of a stamp: key caps widen with the length of their
// label (in characters), every other stamp is square.
float aspect(std::string_view key);

// A built-in stamp or key cap at width × height, from the cache when it was
// rendered at that size before. Null for an unknown key or a size that
// cannot be rendered; failures are not cached.
std::shared_ptr<const Pixmap> render_builtin(std::string_view key, std::uint32_t width,
                                             std::uint32_t height);

// Renders an SVG document held in memory, stretched to fill a max(width, 1)
// × max(height, 1) pixmap (its proportions are not kept). Text is set in the
// program's own Inter faces only. No base location is given to the SVG
// library, so the document cannot pull in files or URLs. Absent when the
// text is not SVG or the pixmap would be too large.
std::optional<Pixmap> render_svg(std::string_view svg, std::uint32_t width, std::uint32_t height);

// A keyboard key cap with `label` on it, at least 4 × 4. Absent when the
// pixmap would be too large.
std::optional<Pixmap> render_key(std::string_view label, std::uint32_t width, std::uint32_t height);

// The arrow cursor painted into captures, size × size (not cached); fully
// transparent when it cannot be rendered.
RgbaImage cursor_image(std::uint32_t size);

// What the render cache holds now (for tests and diagnostics).
std::size_t render_cache_size();
std::size_t render_cache_bytes();

}  // namespace qy::core::render::stamps
