#pragma once
// Drawings made on the screen while recording (pen, highlighter, arrows,
// rectangles, ellipses) rasterised into a transparent layer that is blended
// into every frame. A layer is rendered once per change of the drawings or
// of the frame size and then only blended, over its bounds.

#include "capture/screen_frame.hpp"
#include "core/basics/geom.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qy::capture::video::marks {

using core::RgbaImage;

enum class MarkTool : std::uint8_t { Pen = 0, Highlighter = 1, Arrow = 2, Rectangle = 3, Ellipse = 4 };

// One finished drawing, in screen units relative to the recorded region's
// top-left corner. Pen and highlighter points are the path in drawing order;
// the other tools use the first point (drag start) and the last (drag end).
struct ScreenMark {
    std::vector<core::Point> points;
    core::Rgba8 color{};     // straight alpha
    float width = 1.0f;      // line width in screen units
    float opacity = 1.0f;    // 0..1, lowered while the mark fades out
    MarkTool tool = MarkTool::Pen;
    bool operator==(const ScreenMark&) const = default;
};

// clamp(opacity, 0, 1) · colour alpha / 255, times 0.45 for the highlighter.
float effective_alpha(const ScreenMark& mark);

// The marks rasterised for one frame size: premultiplied RGBA, transparent
// outside the bounds rectangle [x0, x1) × [y0, y1), which holds every drawn
// pixel. Only the bounds' pixels are stored. Immutable once rendered.
class MarkLayer {
public:
    // Rasterises the marks for a frame of width × height pixels at `scale`
    // frame pixels per screen unit. Nothing when no mark is visible, the
    // frame is empty, the scale is not a positive number, or the marks lie
    // (margins included) wholly outside the frame.
    static std::optional<MarkLayer> render(std::span<const ScreenMark> marks, std::uint32_t width,
                                           std::uint32_t height, float scale);

    // Premultiplied source-over onto an opaque frame of the layer's size,
    // over the bounds only; a frame of another size is left untouched.
    void blend_onto(RgbaImage& frame) const;
    void blend_onto(const FramePixels& frame) const;

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    std::uint32_t x0() const { return m_x0; }
    std::uint32_t y0() const { return m_y0; }
    std::uint32_t x1() const { return m_x1; }
    std::uint32_t y1() const { return m_y1; }
    // Premultiplied (r, g, b, a) at a frame position inside the layer.
    core::Rgba8 pixel(std::uint32_t x, std::uint32_t y) const;

private:
    std::uint32_t bounds_width() const { return m_x1 - m_x0; }

    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0;
    // The bounds' pixels as cairo drew them (premultiplied ARGB32 words in
    // native order), rows of bounds_width(). The blend swaps them into the
    // frame's byte order as it goes, which costs less than a pass of its own
    // over a buffer that is mostly untouched zero pages.
    std::vector<std::uint32_t, core::ZeroedAllocator<std::uint32_t>> m_pixels;
    // Where the bounds hold drawn pixels: runs [x0, x1) of a row (both
    // relative to the bounds), one list per band of rows. Strokes cover a
    // small part of their bounds, and the blend, run on every frame, visits
    // these runs only instead of the whole rectangle.
    struct Span {
        std::uint32_t row = 0;
        std::uint32_t x0 = 0;
        std::uint32_t x1 = 0;
    };
    std::vector<std::vector<Span>> m_spans;
    void find_spans();
};

}  // namespace qy::capture::video::marks
