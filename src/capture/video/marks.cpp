#include "capture/video/marks.hpp"

#include "capture/video/marks_p.hpp"
#include "core/basics/geom.hpp"
#include "core/basics/limits.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"

#include <tbb/parallel_for.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <utility>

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

// Running bounds are kept as their least and greatest corners, not as a
// Rect: the far edges are floored and ceiled to pixels, and x + w could put
// an edge an ulp past a whole number. They start inside out, so the first
// point sets every edge.
constexpr core::Point k_no_low{INFINITY, INFINITY};
constexpr core::Point k_no_high{-INFINITY, -INFINITY};

// The pixel rectangle the mark may draw in, unclipped; NaN coordinates are
// ignored and a mark without a finite smallest x adds nothing.
void add_bounds(core::Point& low, core::Point& high, const ScreenMark& mark, float scale) {
    core::Point own_low = k_no_low, own_high = k_no_high;
    for (const core::Point& p : mark.points) {
        own_low.x = min_number(own_low.x, p.x);
        own_high.x = max_number(own_high.x, p.x);
        own_low.y = min_number(own_low.y, p.y);
        own_high.y = max_number(own_high.y, p.y);
    }
    if (!std::isfinite(own_low.x)) return;
    const float m = (mark.tool == MarkTool::Arrow ? 3.5f * mark.width + 12.0f : 2.0f) +
                    stroke_width(mark) / 2.0f;
    low.x = min_number(low.x, (own_low.x - m) * scale);
    low.y = min_number(low.y, (own_low.y - m) * scale);
    high.x = max_number(high.x, (own_high.x + m) * scale);
    high.y = max_number(high.y, (own_high.y + m) * scale);
}

// Where a mark can leave pixels: its bounds grown by half a line more
// (a square cap's corner reaches past the bounds' margin) and 2 pixels of
// anti-aliasing. Only for culling: an edge an ulp off cannot matter beside
// the 2 pixels of margin. A mark without bounds starts at +inf and so
// misses every area.
core::Rect drawing_reach(const ScreenMark& mark, float scale) {
    core::Point low = k_no_low, high = k_no_high;
    add_bounds(low, high, mark, scale);
    const float grow = stroke_width(mark) / 2.0f * scale + 2.0f;
    return core::Rect::from_edges(low.x - grow, low.y - grow, high.x + grow, high.y + grow);
}

// True only when the two boxes surely do not meet (a NaN edge never misses).
bool misses(const core::Rect& a, const core::Rect& b) {
    return a.right() < b.x || a.x > b.right() || a.bottom() < b.y || a.y > b.bottom();
}

std::uint32_t clamp_edge(std::int64_t v, std::uint32_t limit) {
    return std::uint32_t(std::clamp<std::int64_t>(v, 0, limit));
}

bool finite(const core::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// [SECTION] Paths

bool build_polyline(cairo_t* cr, const ScreenMark& mark) {
    if (!std::all_of(mark.points.begin(), mark.points.end(), finite)) return false;
    const core::Point first = mark.points.front();
    cairo_move_to(cr, first.x, first.y);
    // A single point is a tiny segment so that its caps show as a dot.
    if (mark.points.size() == 1) cairo_line_to(cr, double(first.x) + 0.01, first.y);
    for (std::size_t i = 1; i < mark.points.size(); ++i)
        cairo_line_to(cr, mark.points[i].x, mark.points[i].y);
    return true;
}

// The dragged box's top-left and bottom-right corners, from the first and
// the last point, at least one unit wide and high (the sides are taken from
// them in double, as cairo draws).
std::optional<std::pair<core::Point, core::Point>> drag_rectangle(const ScreenMark& mark) {
    const core::Point a = mark.points.front(), b = mark.points.back();
    const float left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const float right = std::max({a.x, b.x, left + 1.0f});
    const float bottom = std::max({a.y, b.y, top + 1.0f});
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
        return std::nullopt;
    return std::pair{core::Point{left, top}, core::Point{right, bottom}};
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
    const core::Point a = mark.points.front(), b = mark.points.back();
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
        const auto r = drag_rectangle(mark);
        if (!r) return false;
        const auto [lo, hi] = *r;
        cairo_rectangle(cr, lo.x, lo.y, double(hi.x) - lo.x, double(hi.y) - lo.y);
        cairo_stroke(cr);
        return true;
    }
    case MarkTool::Ellipse: {
        const auto r = drag_rectangle(mark);
        if (!r) return false;
        const auto [lo, hi] = *r;
        // The path is made under a scaled matrix and stroked under the
        // plain one, so the line keeps an even width.
        cairo_save(cr);
        cairo_translate(cr, (double(lo.x) + hi.x) / 2.0, (double(lo.y) + hi.y) / 2.0);
        cairo_scale(cr, (double(hi.x) - lo.x) / 2.0, (double(hi.y) - lo.y) / 2.0);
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
constexpr std::uint32_t k_band_rows = 256;
constexpr std::uint32_t k_tile_columns = limits::k_cairo_max_side;

struct SurfaceDestroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDestroy {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

}  // namespace

std::optional<MarkLayer> MarkLayer::render(std::span<const ScreenMark> marks, std::uint32_t width,
                                           std::uint32_t height, float scale) {
    std::vector<const ScreenMark*> visible;
    for (const ScreenMark& m : marks)
        if (detail::is_visible(m)) visible.push_back(&m);
    if (visible.empty() || width == 0 || height == 0) return std::nullopt;
    if (!(scale > 0.0f) || !std::isfinite(scale)) return std::nullopt;
    if (width > limits::k_max_pixmap_width) return std::nullopt;

    core::Point low = k_no_low, high = k_no_high;
    std::vector<core::Rect> reach(visible.size());
    for (std::size_t i = 0; i < visible.size(); ++i) {
        add_bounds(low, high, *visible[i], scale);
        reach[i] = drawing_reach(*visible[i], scale);
    }
    MarkLayer layer;
    layer.m_width = width;
    layer.m_height = height;
    layer.m_x0 = clamp_edge(saturate_floor<std::int64_t>(low.x), width);
    layer.m_y0 = clamp_edge(saturate_floor<std::int64_t>(low.y), height);
    layer.m_x1 = clamp_edge(saturate_ceil<std::int64_t>(high.x), width);
    layer.m_y1 = clamp_edge(saturate_ceil<std::int64_t>(high.y), height);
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
        const core::Rect area{float(layer.m_x0 + tx), float(layer.m_y0 + ty), float(tw), float(th)};
        for (std::size_t i = 0; i < visible.size(); ++i) {
            if (misses(reach[i], area)) continue;
            cairo_new_path(cr.get());
            detail::draw_mark(cr.get(), *visible[i]);
        }
        cairo_surface_flush(surface.get());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
            failed = true;
            return;
        }
    });
    if (failed) return std::nullopt;
    layer.find_spans();
    return layer;
}

namespace {

constexpr std::uint32_t k_span_band_rows = 16;
// Transparent gaps shorter than this join the runs beside them: fewer,
// longer runs, and the blend skips the transparent pixels inside them as it
// always has.
constexpr std::uint32_t k_span_gap = 16;

// The first pixel at or after x whose alpha is not 0, or n.
std::uint32_t next_drawn(const std::uint32_t* row, std::uint32_t x, std::uint32_t n) {
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(std::int32_t(0xff000000u));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= n; x += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(w, alpha), zero)) != 0xffff) break;
    }
#endif
    while (x < n && (row[x] >> 24) == 0) ++x;
    return x;
}

}  // namespace

void MarkLayer::find_spans() {
    const std::uint32_t bw = bounds_width(), bh = m_y1 - m_y0;
    m_spans.assign((bh + k_span_band_rows - 1) / k_span_band_rows, {});
    tbb::parallel_for(std::size_t{0}, m_spans.size(), [&](std::size_t band) {
        std::vector<Span>& spans = m_spans[band];
        const auto r0 = static_cast<std::uint32_t>(band) * k_span_band_rows;
        const std::uint32_t r1 = std::min(bh, r0 + k_span_band_rows);
        for (std::uint32_t r = r0; r < r1; ++r) {
            const std::uint32_t* row = m_pixels.data() + std::size_t{r} * bw;
            std::uint32_t x = next_drawn(row, 0, bw);
            while (x < bw) {
                const std::uint32_t begin = x;
                std::uint32_t end = x + 1;
                for (;;) {
                    while (end < bw && (row[end] >> 24) != 0) ++end;
                    const std::uint32_t next = next_drawn(row, end, bw);
                    if (next >= bw || next - end >= k_span_gap) {
                        x = next;
                        break;
                    }
                    end = next + 1;
                }
                spans.push_back({r, begin, end});
            }
        }
    });
}

core::Rgba8 MarkLayer::pixel(std::uint32_t x, std::uint32_t y) const {
    if (x < m_x0 || x >= m_x1 || y < m_y0 || y >= m_y1) return {};
    return core::Pixmap::unpack(m_pixels[std::size_t{y - m_y0} * bounds_width() + (x - m_x0)]);
}

// [SECTION] Compositing

namespace detail {

void blend_pixel(std::uint32_t src, std::uint8_t* dst) {
    const core::Rgba8 s = core::Pixmap::unpack(src);
    if (s.a == 0) return;
    const std::uint32_t keep = 255u - s.a;
    const std::uint8_t channels[3] = {s.r, s.g, s.b};
    for (int k = 0; k < 3; ++k)
        dst[k] = std::uint8_t(std::min<std::uint32_t>(255, channels[k] + (dst[k] * keep + 127) / 255));
    dst[3] = 255;
}

template <bool Swap>
void blend_row_as(const std::uint32_t* src, std::uint8_t* dst, std::uint32_t n) {
    std::uint32_t i = 0;
#if defined(__SSE2__)
    // Four pixels at a time in 16-bit lanes, after swapping the words' red
    // and blue into R,G,B,A byte order. f · (255 − a) + 127 is at most
    // 65152, where (x + 1 + (x >> 8)) >> 8 equals x div 255 exactly, and the
    // saturating byte add is the min(255, …).
    const __m128i zero = _mm_setzero_si128();
    const __m128i all = _mm_set1_epi16(255);
    const __m128i half = _mm_set1_epi16(127);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i opaque = _mm_set1_epi32(std::int32_t(0xff000000u));
    const __m128i green_alpha = _mm_set1_epi32(std::int32_t(0xff00ff00u));
    const __m128i low = _mm_set1_epi32(0xff);
    for (; i + 4 <= n; i += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i s =
            Swap ? _mm_or_si128(_mm_and_si128(w, green_alpha),
                                _mm_or_si128(_mm_and_si128(_mm_srli_epi32(w, 16), low),
                                             _mm_slli_epi32(_mm_and_si128(w, low), 16)))
                 : w;
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i * 4));
        const __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(s, opaque), zero);
        if (_mm_movemask_epi8(clear) == 0xffff) continue;
        auto mix = [&](__m128i s16, __m128i f16) {
            __m128i a = _mm_shufflelo_epi16(s16, _MM_SHUFFLE(3, 3, 3, 3));
            a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
            const __m128i x = _mm_add_epi16(_mm_mullo_epi16(f16, _mm_sub_epi16(all, a)), half);
            return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
        };
        const __m128i lo = mix(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(f, zero));
        const __m128i hi = mix(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(f, zero));
        const __m128i out = _mm_or_si128(_mm_adds_epu8(s, _mm_packus_epi16(lo, hi)), opaque);
        const __m128i kept = _mm_or_si128(_mm_and_si128(clear, f), _mm_andnot_si128(clear, out));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), kept);
    }
#endif
    for (; i < n; ++i) {
        if constexpr (Swap) {
            blend_pixel(src[i], dst + i * 4);
        } else {
            // The word's own bytes are B,G,R,A: the rule with red and blue
            // trading places.
            const std::uint32_t w = src[i];
            blend_pixel((w & 0xff00ff00u) | ((w >> 16) & 0xffu) | ((w & 0xffu) << 16), dst + i * 4);
        }
    }
}

void blend_row(const std::uint32_t* src, std::uint8_t* dst, std::uint32_t n) {
    blend_row_as<true>(src, dst, n);
}

void blend_row_bgrx(const std::uint32_t* src, std::uint8_t* dst, std::uint32_t n) {
    blend_row_as<false>(src, dst, n);
}

}  // namespace detail

void MarkLayer::blend_onto(RgbaImage& frame) const { blend_onto(FramePixels::of(frame)); }

void MarkLayer::blend_onto(const FramePixels& frame) const {
    if (frame.width != m_width || frame.height != m_height) return;
    const std::uint32_t bw = bounds_width();
    const bool bgrx = frame.order == PixelOrder::Bgrx;
    // Pixels outside the runs are transparent, which the blend leaves as
    // they are: visiting the runs alone gives the same frame.
    tbb::parallel_for(std::size_t{0}, m_spans.size(), [&](std::size_t band) {
        for (const Span& span : m_spans[band]) {
            const std::uint32_t* src = m_pixels.data() + std::size_t{span.row} * bw + span.x0;
            std::uint8_t* dst = frame.row(m_y0 + span.row) + (std::size_t{m_x0} + span.x0) * 4;
            if (bgrx)
                detail::blend_row_bgrx(src, dst, span.x1 - span.x0);
            else
                detail::blend_row(src, dst, span.x1 - span.x0);
        }
    });
}

}  // namespace qy::capture::video::marks
