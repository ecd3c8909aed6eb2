#pragma once
// Small pictures of annotation styles for the Properties panel: one object
// scaled to fit on its own, or an object that works on the pixels beneath it
// (blur, magnifier, spotlight) over a small made-up screenshot.

#include "core/model/object.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <optional>

namespace qy::core::render {

// The object alone, scaled down to fit width × height with 2 pixels to
// spare on each side (never enlarged) and centred, on transparency. Absent
// for a zero or oversized request and for an object too large to draw.
std::optional<RgbaImage> render_preview(const Object& object, std::uint32_t width,
                                        std::uint32_t height);

// The object placed over the synthetic screenshot of twice the size, drawn
// with its backdrop as in a document and scaled down to width × height.
RgbaImage render_backdrop_preview(const Object& object, std::uint32_t width, std::uint32_t height);

// The made-up screenshot under backdrop previews: a light window with a
// title bar, a blue picture block and dark text lines; opaque, w × h.
RgbaImage preview_screenshot(std::uint32_t width, std::uint32_t height);

}  // namespace qy::core::render
