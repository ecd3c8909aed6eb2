#include "capture/video/marks.hpp"

#include "capture/video/marks_p.hpp"
#include "core/limits.hpp"
#include "core/numeric.hpp"
#include "core/parallel.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <numbers>

namespace qy::capture::video::marks {

static_assert(std::endian::native == std::endian::little,
              "the ARGB32 to RGBA swizzle assumes little-endian words");

float effective_alpha(const ScreenMark& mark) {
    const float ea = clamp_nan(mark.opacity, 0.0f, 1.0f) * (float(mark.color.a) / 255.0f);
    return mark.tool == MarkTool::Highlighter ? ea * 0.45f : ea;
}

namespace {

// [SECTION] Geometry

// The highlighter is three times as wide as its nominal width; every stroke
// is at least one unit wide.
float stroke_width(const ScreenMark& mark) {
    const float w = mark.tool == MarkTool::Highlighter ? mark.width * 3.0f : mark.width;
    return max_number(w, 1.0f);
}

struct Box {
    float left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
};

// The pixel rectangle the mark may draw in, unclipped; NaN coordinates are
// ignored and a mark without a finite smallest x adds nothing.
void add_bounds(Box& box, const ScreenMark& mark, float scale) {
    Box own;
    for (const MarkPoint& p : mark.points) {
        own.left = min_number(own.left, p.x);
        own.right = max_number(own.right, p.x);
        own.top = min_number(own.top, p.y);
        own.bottom = max_number(own.bottom, p.y);
    }
    if (!std::isfinite(own.left)) return;
    const float m = (mark.tool == MarkTool::Arrow ? 3.5f * mark.width + 12.0f : 2.0f) +
                    stroke_width(mark) / 2.0f;
    box.left = min_number(box.left, (own.left - m) * scale);
    box.top = min_number(box.top, (own.top - m) * scale);
    box.right = max_number(box.right, (own.right + m) * scale);
    box.bottom = max_number(box.bottom, (own.bottom + m) * scale);
}

std::uint32_t clamp_edge(std::int64_t v, std::uint32_t limit) {
    return std::uint32_t(std::clamp<std::int64_t>(v, 0, limit));
}

bool finite(const MarkPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// [SECTION] Paths

bool build_polyline(cairo_t* cr, const ScreenMark& mark) {
    if (!std::all_of(mark.points.begin(), mark.points.end(), finite)) return false;
    const MarkPoint first = mark.points.front();
    cairo_move_to(cr, first.x, first.y);
    // A single point is a tiny segment so that its caps show as a dot.
    if (mark.points.size() == 1) cairo_line_to(cr, double(first.x) + 0.01, first.y);
    for (std::size_t i = 1; i < mark.points.size(); ++i)
        cairo_line_to(cr, mark.points[i].x, mark.points[i].y);
    return true;
}

// From the first and the last point, at least one unit wide and high.
struct Corners {
    double left, top, right, bottom;
};
std::optional<Corners> drag_rectangle(const ScreenMark& mark) {
    const MarkPoint a = mark.points.front(), b = mark.points.back();
    const float left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const float right = std::max({a.x, b.x, left + 1.0f});
    const float bottom = std::max({a.y, b.y, top + 1.0f});
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
        return std::nullopt;
    return Corners{left, top, right, bottom};
}

void set_paint(cairo_t* cr, const ScreenMark& mark) {
    const double alpha = std::clamp(std::round(double(effective_alpha(mark)) * 255.0), 0.0, 255.0);
    cairo_set_source_rgba(cr, mark.color.r / 255.0, mark.color.g / 255.0, mark.color.b / 255.0,
                          alpha / 255.0);
}

void set_stroke(cairo_t* cr, const ScreenMark& mark) {
    cairo_set_line_width(cr, stroke_width(mark));
    cairo_set_line_cap(cr, mark.tool == MarkTool::Highlighter ? CAIRO_LINE_CAP_SQUARE
                                                              : CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_miter_limit(cr, 4.0);
    cairo_set_dash(cr, nullptr, 0, 0.0);
}

bool draw_arrow(cairo_t* cr, const ScreenMark& mark) {
    const MarkPoint a = mark.points.front(), b = mark.points.back();
    if (!finite(a) || !finite(b)) return false;
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const double len = std::hypot(dx, dy);
    if (!(len >= 1.0)) return false;
    const double ux = dx / len, uy = dy / len;
    const double hl = std::min(len, double(max_number(3.5f * mark.width, 12.0f)));
    const double hw = 0.55 * hl;
    const double cx = b.x - hl * ux, cy = b.y - hl * uy;
    const double nx = -uy, ny = ux;
    // The shaft ends inside the head so that its round cap stays hidden.
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, cx + 0.3 * (b.x - cx), cy + 0.3 * (b.y - cy));
    cairo_stroke(cr);
    cairo_move_to(cr, b.x, b.y);
    cairo_line_to(cr, cx - hw * nx, cy - hw * ny);
    cairo_line_to(cr, cx + hw * nx, cy + hw * ny);
    cairo_close_path(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
    return true;
}

}  // namespace

namespace detail {

bool is_visible(const ScreenMark& mark) {
    return effective_alpha(mark) > 0.003f && !mark.points.empty();
}

bool draw_mark(cairo_t* cr, const ScreenMark& mark) {
    if (mark.points.empty() || !std::isfinite(stroke_width(mark))) return false;
    set_paint(cr, mark);
    set_stroke(cr, mark);
    switch (mark.tool) {
    case MarkTool::Pen:
    case MarkTool::Highlighter:
        if (!build_polyline(cr, mark)) return false;
        cairo_stroke(cr);
        return true;
    case MarkTool::Rectangle: {
        const std::optional<Corners> r = drag_rectangle(mark);
        if (!r) return false;
        cairo_rectangle(cr, r->left, r->top, r->right - r->left, r->bottom - r->top);
        cairo_stroke(cr);
        return true;
    }
    case MarkTool::Ellipse: {
        const std::optional<Corners> r = drag_rectangle(mark);
        if (!r) return false;
        // The path is made under a scaled matrix and stroked under the
        // plain one, so the line keeps an even width.
        cairo_save(cr);
        cairo_translate(cr, (r->left + r->right) / 2.0, (r->top + r->bottom) / 2.0);
        cairo_scale(cr, (r->right - r->left) / 2.0, (r->bottom - r->top) / 2.0);
        cairo_new_sub_path(cr);
        cairo_arc(cr, 0.0, 0.0, 1.0, 0.0, 2.0 * std::numbers::pi);
        cairo_close_path(cr);
        cairo_restore(cr);
        cairo_stroke(cr);
        return true;
    }
    case MarkTool::Arrow:
        return draw_arrow(cr, mark);
    }
    return false;
}

}  // namespace detail

// [SECTION] Rendering

namespace {

// Tiles are bands of rows, narrower than cairo's widest surface. The split
// depends only on the bounds, never on the thread count, so the layer is the
// same however many workers draw it.
constexpr std::uint32_t k_band_rows = 128;
constexpr std::uint32_t k_tile_columns = limits::k_cairo_max_side;

struct SurfaceDestroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDestroy {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// cairo's ARGB32 word (B,G,R,A bytes here) to R,G,B,A bytes.
constexpr std::uint32_t argb_to_rgba(std::uint32_t w) {
    return ((w >> 16) & 0xffu) | (w & 0xff00ff00u) | ((w & 0xffu) << 16);
}

}  // namespace

std::optional<MarkLayer> MarkLayer::render(std::span<const ScreenMark> marks, std::uint32_t width,
                                           std::uint32_t height, float scale) {
    std::vector<const ScreenMark*> visible;
    for (const ScreenMark& m : marks)
        if (detail::is_visible(m)) visible.push_back(&m);
    if (visible.empty() || width == 0 || height == 0) return std::nullopt;
    if (!(scale > 0.0f) || !std::isfinite(scale)) return std::nullopt;
    if (width > limits::k_max_pixmap_width) return std::nullopt;

    Box box;
    for (const ScreenMark* m : visible) add_bounds(box, *m, scale);
    MarkLayer layer;
    layer.m_width = width;
    layer.m_height = height;
    layer.m_x0 = clamp_edge(saturate_floor<std::int64_t>(box.left), width);
    layer.m_y0 = clamp_edge(saturate_floor<std::int64_t>(box.top), height);
    layer.m_x1 = clamp_edge(saturate_ceil<std::int64_t>(box.right), width);
    layer.m_y1 = clamp_edge(saturate_ceil<std::int64_t>(box.bottom), height);
    if (!(layer.m_x0 < layer.m_x1 && layer.m_y0 < layer.m_y1)) return std::nullopt;
    const std::uint32_t bw = layer.bounds_width(), bh = layer.m_y1 - layer.m_y0;
    if (!limits::fits_pixel_budget(bw, bh)) return std::nullopt;
    try {
        layer.m_pixels.resize(std::size_t{bw} * bh);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }

    const std::uint32_t bands = (bh + k_band_rows - 1) / k_band_rows;
    const std::uint32_t columns = (bw + k_tile_columns - 1) / k_tile_columns;
    std::atomic<bool> failed{false};
    tbb::parallel_for(std::uint32_t{0}, bands * columns, [&](std::uint32_t tile) {
        const std::uint32_t ty = (tile / columns) * k_band_rows;
        const std::uint32_t tx = (tile % columns) * k_tile_columns;
        const std::uint32_t th = std::min(k_band_rows, bh - ty);
        const std::uint32_t tw = std::min(k_tile_columns, bw - tx);
        std::uint32_t* start = layer.m_pixels.data() + std::size_t{ty} * bw + tx;
        const std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
            cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(start),
                                                CAIRO_FORMAT_ARGB32, int(tw), int(th), int(bw * 4)));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
            failed = true;
            return;
        }
        const std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
        // Whole-pixel offsets keep every edge at the same place within its
        // pixel as on a frame-sized surface.
        cairo_translate(cr.get(), -double(layer.m_x0 + tx), -double(layer.m_y0 + ty));
        cairo_scale(cr.get(), scale, scale);
        for (const ScreenMark* m : visible) {
            cairo_new_path(cr.get());
            detail::draw_mark(cr.get(), *m);
        }
        cairo_surface_flush(surface.get());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
            failed = true;
            return;
        }
        // Clear words stay unwritten, so untouched pages of the fresh
        // buffer are never faulted in.
        for (std::uint32_t r = 0; r < th; ++r) {
            std::uint32_t* row = start + std::size_t{r} * bw;
            for (std::uint32_t c = 0; c < tw; ++c)
                if (row[c] != 0) row[c] = argb_to_rgba(row[c]);
        }
    });
    if (failed) return std::nullopt;
    return layer;
}

core::Rgba8 MarkLayer::pixel(std::uint32_t x, std::uint32_t y) const {
    if (x < m_x0 || x >= m_x1 || y < m_y0 || y >= m_y1) return {};
    const std::uint32_t w = m_pixels[std::size_t{y - m_y0} * bounds_width() + (x - m_x0)];
    return {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)};
}

// [SECTION] Compositing

void MarkLayer::blend_onto(RgbaImage& frame) const {
    if (frame.width() != m_width || frame.height() != m_height) return;
    const std::uint32_t bw = bounds_width();
    core::parallel_rows(m_y1 - m_y0, [&](std::uint32_t r0, std::uint32_t r1) {
        for (std::uint32_t r = r0; r < r1; ++r) {
            const auto* src = reinterpret_cast<const std::uint8_t*>(m_pixels.data() + std::size_t{r} * bw);
            std::uint8_t* dst = frame.row(m_y0 + r) + std::size_t{m_x0} * 4;
            for (std::uint32_t c = 0; c < bw; ++c, src += 4, dst += 4) {
                const std::uint32_t a = src[3];
                if (a == 0) continue;
                const std::uint32_t keep = 255 - a;
                for (int k = 0; k < 3; ++k)
                    dst[k] = std::uint8_t(std::min<std::uint32_t>(255, src[k] + (dst[k] * keep + 127) / 255));
                dst[3] = 255;
            }
        }
    });
}

}  // namespace qy::capture::video::marks
