#pragma once
// Stamp pictures: SVG documents rendered into premultiplied pixmaps.

#include "core/pixels.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace qy::core::render::stamps {

// Renders an SVG document held in memory into a width × height pixmap,
// scaled to fit (aspect ratio kept, centred). No base location is given to
// the SVG library, so the document cannot pull in files or URLs. Absent when
// the text is not a valid SVG or the size is zero or too large.
std::optional<Pixmap> render_svg(std::string_view svg, std::uint32_t width, std::uint32_t height);

}  // namespace qy::core::render::stamps
