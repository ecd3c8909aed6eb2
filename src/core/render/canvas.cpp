/*
 * Draws paths and pixmaps onto premultiplied pixmaps and adds path coverage to masks. Path work
 * goes through cairo: drawable rejects unusable input, reach_of bounds the touched area,
 * for_each_view or cover_mask splits the buffer into pieces cairo accepts, and set_path replays
 * the recorded verbs. A clipped draw first renders coverage into an AlphaTile, multiplies it by
 * the clip and paints through the result. draw_pixmap does without cairo: it maps target pixels
 * back through the inverse transform, filters with sample and blends with combine, rows in
 * parallel. A singular transform or a wrongly sized clip or mask leaves the target unchanged.
 */
#include "core/render/canvas.hpp"

#include "core/basics/catmull_rom.hpp"
#include "core/basics/limits.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"
#include "core/render/blend_p.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

// [SECTION] Affine and Path
// [SECTION] cairo views
// [SECTION] Fills and strokes
// [SECTION] Masks
// [SECTION] Pixmap drawing

namespace qy::core::render {

// [SECTION] Affine and Path

Affine Affine::rotate(double radians) {
    // A point maps to x' = xx * x + xy * y + x0, and the values here are listed as xx, yx, xy, yy,
    // x0, y0. A positive angle turns +x towards +y, so a quarter turn takes (1, 0) to (0, 1).
    const double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

Affine Affine::rotate_about(double radians, double cx, double cy) {
    return translate(-cx, -cy).then(rotate(radians)).then(translate(cx, cy));
}

// Applies this transform first and n second, so order matters: a translation by 10 then a scale by
// 2 has x0 = 20, the other way round x0 = 10.
Affine Affine::then(const Affine& n) const {
    return {n.xx * xx + n.xy * yx, n.yx * xx + n.yy * yx,        n.xx * xy + n.xy * yy,
            n.yx * xy + n.yy * yy, n.xx * x0 + n.xy * y0 + n.x0, n.yx * x0 + n.yy * y0 + n.y0};
}

std::optional<Affine> Affine::inverted() const {
    const double det = xx * yy - xy * yx;
    if (!std::isfinite(det) || det == 0) return std::nullopt;
    const double ixx = yy / det, ixy = -xy / det, iyx = -yx / det, iyy = xx / det;
    Affine inv{ixx, iyx, ixy, iyy, -(ixx * x0 + ixy * y0), -(iyx * x0 + iyy * y0)};
    // Checking the offsets also catches matrix entries that overflowed for a tiny determinant,
    // since infinity times any number, zero included, is not finite.
    if (!std::isfinite(inv.x0) || !std::isfinite(inv.y0)) return std::nullopt;
    return inv;
}

// The comparisons are exact, so a matrix that is off by a rounding error takes draw_pixmap's
// filtered path. The 1e9 limit keeps the offsets well inside the 64-bit integers draw_pixmap turns
// them into.
bool Affine::is_integer_translation() const {
    return xx == 1 && yx == 0 && xy == 0 && yy == 1 && x0 == std::floor(x0) &&
           y0 == std::floor(y0) && std::fabs(x0) < 1e9 && std::fabs(y0) < 1e9;
}

// Verbs and points are two separate lists: a move or line owns one point, a quad two, a cubic
// three and a close none. set_path walks the points with one running index, so a verb must be
// stored with exactly its points.
void Path::move_to(Point p) {
    m_verbs.push_back(Verb::Move);
    m_points.push_back(p);
}
void Path::line_to(Point p) {
    m_verbs.push_back(Verb::Line);
    m_points.push_back(p);
}
void Path::quad_to(Point c, Point p) {
    m_verbs.push_back(Verb::Quad);
    m_points.push_back(c);
    m_points.push_back(p);
}
void Path::cubic_to(Point c1, Point c2, Point p) {
    m_verbs.push_back(Verb::Cubic);
    m_points.push_back(c1);
    m_points.push_back(c2);
    m_points.push_back(p);
}
void Path::close() { m_verbs.push_back(Verb::Close); }

// Sorting the edges gives the same outline and direction for negative sizes: x = 10 with w = -4
// spans 6 to 10. Under the winding rule used for fills, a reversed outline could cut a hole in an
// overlapping shape.
void Path::add_rect(const Rect& r) {
    const float x0 = std::min(r.x, r.x + r.w), x1 = std::max(r.x, r.x + r.w);
    const float y0 = std::min(r.y, r.y + r.h), y1 = std::max(r.y, r.y + r.h);
    move_to(x0, y0);
    line_to(x1, y0);
    line_to(x1, y1);
    line_to(x0, y1);
    close();
}

void Path::add_ellipse(const Rect& r) {
    // Four cubic quarter arcs; k places the control points on the tangents.
    constexpr float k = 0.5522848f;
    // The absolute radii and sorted corner accept a negative width or height. The arcs run right,
    // bottom, left, top, the same direction as add_rect, so overlapping shapes from the two add up
    // under the winding rule.
    const float rx = std::fabs(r.w) / 2, ry = std::fabs(r.h) / 2;
    const float cx = std::min(r.x, r.x + r.w) + rx, cy = std::min(r.y, r.y + r.h) + ry;
    move_to(cx + rx, cy);
    cubic_to({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry});
    cubic_to({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy});
    cubic_to({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry});
    cubic_to({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy});
    close();
}

void Path::append(const Path& other) {
    m_verbs.insert(m_verbs.end(), other.m_verbs.begin(), other.m_verbs.end());
    m_points.insert(m_points.end(), other.m_points.begin(), other.m_points.end());
}

// Box of the control points, not of the curve: it holds the curve but may be larger. A quad (0,
// 0), (5, 10), (10, 0) gives height 10 while the curve peaks at 5. reach_of needs just such an
// upper bound.
std::optional<Rect> Path::bounds() const {
    if (m_points.empty()) return std::nullopt;
    float x0 = m_points[0].x, x1 = x0, y0 = m_points[0].y, y1 = y0;
    for (const Point& p : m_points) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

Path Path::transformed(const Affine& m) const {
    Path out = *this;
    for (Point& p : out.m_points) p = m.apply(p);
    return out;
}

bool Path::is_finite() const {
    return std::all_of(m_points.begin(), m_points.end(),
                       [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

RasterPaint solid_paint(Color color) {
    RasterPaint p;
    p.shader = SolidShader{RasterColor::from(color)};
    return p;
}

// [SECTION] cairo views

namespace {

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using ContextPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, decltype(&cairo_pattern_destroy)>;

// cairo refuses surfaces above 32767 px a side, and at that size its span
// compositor drops translucent pixels in the last columns (16-bit extents
// overflow), so views stay at half of it.
constexpr std::uint32_t k_view = 16384;
static_assert(k_view <= limits::k_cairo_max_side);

// A tile of a buffer: its pixel offset and size.
struct View {
    std::uint32_t x, y, w, h;
};

// Calls draw(cr, view) once for every view of at most 32767 px a side over
// a `format` buffer, with the context translated so that buffer pixel
// coordinates work unchanged. A view cairo refuses is left undrawn.
// Only views meeting `reach` (buffer pixels, may be unbounded) are visited.
template <typename Draw>
void for_each_view(std::uint8_t* data, std::uint32_t w, std::uint32_t h, std::size_t stride,
                   cairo_format_t format, std::uint32_t bytes_per_pixel, const Rect& reach,
                   Draw&& draw) {
    for (std::uint32_t y0 = 0; y0 < h; y0 += k_view) {
        for (std::uint32_t x0 = 0; x0 < w; x0 += k_view) {
            // The last view in a direction takes the remainder: a width of 20000 gives views of
            // 16384 and 3616.
            const View v{x0, y0, std::min(k_view, w - x0), std::min(k_view, h - y0)};
            // Written as a negated test so that a reach holding NaN skips the view. A view that
            // merely touches the reach along an edge is skipped too.
            if (!(reach.x < double(x0) + v.w && reach.x + reach.w > x0 &&
                  reach.y < double(y0) + v.h && reach.y + reach.h > y0))
                continue;
            // The surface wraps the caller's memory and keeps the whole buffer's stride, so cairo
            // draws straight into the buffer, which must outlive the surface.
            SurfacePtr surface(
                cairo_image_surface_create_for_data(
                    data + std::size_t{y0} * stride + std::size_t{x0} * bytes_per_pixel, format,
                    static_cast<int>(v.w), static_cast<int>(v.h), static_cast<int>(stride)),
                &cairo_surface_destroy);
            if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) continue;
            {
                // The inner block ends the context before the flush, after which the buffer's
                // bytes may be read directly.
                ContextPtr cr(cairo_create(surface.get()), &cairo_destroy);
                if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) continue;
                cairo_translate(cr.get(), -static_cast<double>(x0), -static_cast<double>(y0));
                draw(cr.get(), v);
            }
            cairo_surface_flush(surface.get());
        }
    }
}

cairo_matrix_t to_cairo(const Affine& m) { return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}; }

void set_path(cairo_t* cr, const Path& path) {
    cairo_new_path(cr);
    const auto& pts = path.points();
    std::size_t i = 0;
    // current tracks the pen in path coordinates because converting a quad needs its start point;
    // start is where a close returns the pen.
    Point current{}, start{};
    for (Path::Verb v : path.verbs()) {
        switch (v) {
            case Path::Verb::Move:
                current = start = pts[i++];
                cairo_move_to(cr, current.x, current.y);
                break;
            case Path::Verb::Line:
                current = pts[i++];
                cairo_line_to(cr, current.x, current.y);
                break;
            case Path::Verb::Quad: {
                // In one coordinate, a quad from 0 with control 3 to 6 becomes a cubic with
                // controls 2 and 4.
                const Point c = pts[i], p = pts[i + 1];
                i += 2;
                // The quadratic's exact cubic form.
                const double c1x = current.x + 2.0 / 3.0 * (c.x - current.x);
                const double c1y = current.y + 2.0 / 3.0 * (c.y - current.y);
                const double c2x = p.x + 2.0 / 3.0 * (c.x - p.x);
                const double c2y = p.y + 2.0 / 3.0 * (c.y - p.y);
                // Without a current point cairo would start the curve at its first control point,
                // so the pen is placed at the tracked position first.
                if (!cairo_has_current_point(cr)) cairo_move_to(cr, current.x, current.y);
                cairo_curve_to(cr, c1x, c1y, c2x, c2y, p.x, p.y);
                current = p;
                break;
            }
            case Path::Verb::Cubic: {
                const Point c1 = pts[i], c2 = pts[i + 1], p = pts[i + 2];
                i += 3;
                cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, p.x, p.y);
                current = p;
                break;
            }
            case Path::Verb::Close:
                cairo_close_path(cr);
                current = start;
                break;
        }
    }
}

// Positions outside 0 to 1 are pulled to the nearer end, and the end colours continue beyond the
// gradient. cairo takes these colours unpremultiplied.
void add_stops(cairo_pattern_t* pattern, const std::vector<RasterStop>& stops) {
    for (const RasterStop& s : stops)
        cairo_pattern_add_color_stop_rgba(pattern, std::clamp(s.pos, 0.0f, 1.0f), s.color.r,
                                          s.color.g, s.color.b, s.color.a);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
}

// The cairo pattern of a paint; a gradient cairo cannot draw (degenerate
// geometry) becomes its first stop's colour.
PatternPtr make_pattern(const RasterPaint& paint) {
    auto solid = [](const RasterColor& c) {
        return PatternPtr(cairo_pattern_create_rgba(c.r, c.g, c.b, c.a), &cairo_pattern_destroy);
    };
    auto first = [&](const std::vector<RasterStop>& stops) {
        return stops.empty() ? solid(RasterColor{}) : solid(stops.front().color);
    };
    if (const auto* s = std::get_if<SolidShader>(&paint.shader)) return solid(s->color);
    if (const auto* l = std::get_if<LinearShader>(&paint.shader)) {
        if (l->stops.empty() || l->start == l->end) return first(l->stops);
        PatternPtr p(cairo_pattern_create_linear(l->start.x, l->start.y, l->end.x, l->end.y),
                     &cairo_pattern_destroy);
        add_stops(p.get(), l->stops);
        if (cairo_pattern_status(p.get()) != CAIRO_STATUS_SUCCESS) return first(l->stops);
        return p;
    }
    // std::get throws for any other alternative, so a new shader type needs its own branch above.
    const auto& r = std::get<RadialShader>(paint.shader);
    if (r.stops.empty() || (r.start_radius <= 0 && r.end_radius <= 0)) return first(r.stops);
    PatternPtr p(cairo_pattern_create_radial(r.start_center.x, r.start_center.y, r.start_radius,
                                             r.end_center.x, r.end_center.y, r.end_radius),
                 &cairo_pattern_destroy);
    add_stops(p.get(), r.stops);
    if (cairo_pattern_status(p.get()) != CAIRO_STATUS_SUCCESS) return first(r.stops);
    return p;
}

cairo_operator_t to_cairo(Composite c) {
    switch (c) {
        case Composite::Source:
            return CAIRO_OPERATOR_SOURCE;
        case Composite::SourceOver:
            return CAIRO_OPERATOR_OVER;
        case Composite::Multiply:
            return CAIRO_OPERATOR_MULTIPLY;
    }
    return CAIRO_OPERATOR_OVER;
}

void apply_stroke_style(cairo_t* cr, const StrokeStyle& s) {
    // Width and dash lengths are in user space and are scaled by the transform in force at
    // cairo_stroke, so callers set the transform before stroking.
    cairo_set_line_width(cr, s.width);
    switch (s.cap) {
        case LineCap::Butt:
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            break;
        case LineCap::Round:
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            break;
        case LineCap::Square:
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
            break;
    }
    switch (s.join) {
        case LineJoin::Miter:
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
            break;
        case LineJoin::Round:
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            break;
        case LineJoin::Bevel:
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
            break;
    }
    cairo_set_miter_limit(cr, s.miter_limit);
    // cairo rejects a pattern of only zero lengths or a negative one: draw
    // such a line solid.
    bool usable = !s.dash.empty();
    double total = 0;
    for (float d : s.dash) {
        // The negated test also catches NaN, which d < 0 would let through. A pattern such as 4,
        // -1 or 0, 0 ends up solid.
        if (!(d >= 0) || !std::isfinite(d)) usable = false;
        total += d;
    }
    if (usable && total > 0) {
        std::vector<double> dashes(s.dash.begin(), s.dash.end());
        cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), s.dash_offset);
    } else {
        cairo_set_dash(cr, nullptr, 0, 0);
    }
}

// NaN fails the first comparison, so it counts as not drawable as well.
bool stroke_is_drawable(const StrokeStyle& s) { return s.width > 0 && std::isfinite(s.width); }

// An A8 buffer with cairo's stride for `w` pixels, the coverage of one view.
struct AlphaTile {
    // Rows are padded to cairo's stride, 8 bytes for w = 5, so pixels must be reached through
    // row(). The bytes start at zero, meaning no coverage.
    std::uint32_t w, h;
    int stride;
    std::vector<std::uint8_t> bytes;

    AlphaTile(std::uint32_t w_, std::uint32_t h_)
        : w(w_),
          h(h_),
          stride(cairo_format_stride_for_width(CAIRO_FORMAT_A8, static_cast<int>(w_))),
          bytes(std::size_t(stride) * h_, 0) {}
    std::uint8_t* row(std::uint32_t y) { return bytes.data() + std::size_t(stride) * y; }
    // The surface borrows bytes, so it must be destroyed before the tile.
    SurfacePtr surface() {
        return SurfacePtr(
            cairo_image_surface_create_for_data(bytes.data(), CAIRO_FORMAT_A8, static_cast<int>(w),
                                                static_cast<int>(h), stride),
            &cairo_surface_destroy);
    }
};

// Draws a path's coverage (filled, or stroked when `stroke` is given) into
// an A8 tile whose top-left is buffer pixel (x0, y0), adding to its content.
void cover_tile(AlphaTile& tile, std::uint32_t x0, std::uint32_t y0, const Path& path,
                const Affine& transform, const StrokeStyle* stroke) {
    // On a cairo failure the tile keeps what it held: no coverage for a clipped draw, the copied
    // mask values for cover_mask.
    SurfacePtr surface = tile.surface();
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
    {
        ContextPtr cr(cairo_create(surface.get()), &cairo_destroy);
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return;
        // The later of the two cairo calls acts on points first: the path goes through transform,
        // then shifts so that (x0, y0) becomes the tile's corner.
        cairo_translate(cr.get(), -static_cast<double>(x0), -static_cast<double>(y0));
        const cairo_matrix_t m = to_cairo(transform);
        cairo_transform(cr.get(), &m);
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return;
        set_path(cr.get(), path);
        // An A8 surface stores alpha alone, so the colour is irrelevant. cairo's default operator
        // composites over: half coverage on top of half gives three quarters, not full.
        cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
        if (stroke) {
            apply_stroke_style(cr.get(), *stroke);
            cairo_stroke(cr.get());
        } else {
            cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr.get());
        }
    }
    cairo_surface_flush(surface.get());
}

// The target pixels a path can touch, in float: its transformed control
// box grown by the stroke's reach (miters included) and a pixel.
Rect reach_of(const Path& path, const Affine& m, const StrokeStyle* stroke) {
    const std::optional<Rect> b = path.transformed(m).bounds();
    if (!b) return {};
    double grow = 2;
    if (stroke) {
        // The larger absolute row sum bounds how far a unit offset can stretch along x or y.
        // Identity, width 4 and miter limit 10 give grow = 2 + 40, more than the miter's real
        // reach of 20.
        const double scale =
            std::max({std::fabs(m.xx) + std::fabs(m.xy), std::fabs(m.yx) + std::fabs(m.yy)});
        grow += stroke->width * scale * std::max(1.0f, stroke->miter_limit);
    }
    const float g = static_cast<float>(grow);
    return {b->x - g, b->y - g, b->w + 2 * g, b->h + 2 * g};
}

// A singular matrix would put the cairo context into an error state, and non-finite points have no
// usable bounds, so such paths stop here.
bool drawable(const Path& path, const Affine& m) {
    return !path.empty() && path.is_finite() && m.inverted().has_value();
}

// Fill or stroke of a pixmap, shared by the two public calls.
void paint_path(Pixmap& target, const Path& path, const RasterPaint& paint,
                const StrokeStyle* stroke, const DrawOptions& o) {
    if (!drawable(path, o.transform)) return;
    if (o.clip && (o.clip->width != target.width() || o.clip->height != target.height())) return;
    const cairo_matrix_t m = to_cairo(o.transform);
    for_each_view(target.data(), target.width(), target.height(), target.stride(),
                  CAIRO_FORMAT_ARGB32, 4, reach_of(path, o.transform, stroke),
                  [&](cairo_t* cr, const View& v) {
                      cairo_set_operator(cr, to_cairo(o.composite));
                      cairo_set_antialias(
                          cr, paint.anti_alias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
                      if (!o.clip) {
                          // Adds to the view translation that for_each_view has set. The pattern
                          // is set after it, so gradients are placed in the path's own
                          // coordinates.
                          cairo_transform(cr, &m);
                          if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
                          PatternPtr pattern = make_pattern(paint);
                          cairo_set_source(cr, pattern.get());
                          set_path(cr, path);
                          if (stroke) {
                              apply_stroke_style(cr, *stroke);
                              cairo_stroke(cr);
                          } else {
                              cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                              cairo_fill(cr);
                          }
                          return;
                      }
                      // With a clip: the path's coverage times the clip becomes
                      // the mask the paint is drawn through, so every
                      // composition (source included) sees one coverage.
                      AlphaTile tile(v.w, v.h);
                      cover_tile(tile, v.x, v.y, path, o.transform, stroke);
                      for (std::uint32_t y = 0; y < v.h; ++y) {
                          std::uint8_t* t = tile.row(y);
                          // The clip is addressed in target pixels and the tile in view pixels,
                          // hence the v.x and v.y offsets. Path coverage 128 under clip 128 gives
                          // (16384 + 127) / 255 = 64.
                          const std::uint8_t* c = o.clip->row(v.y + y) + v.x;
                          for (std::uint32_t x = 0; x < v.w; ++x)
                              t[x] = static_cast<std::uint8_t>((t[x] * c[x] + 127) / 255);
                      }
                      SurfacePtr mask = tile.surface();
                      if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return;
                      // The pattern locks to the user space in force when it
                      // is set; the mask is placed in the view's own pixels.
                      cairo_transform(cr, &m);
                      PatternPtr pattern = make_pattern(paint);
                      cairo_set_source(cr, pattern.get());
                      // This also drops the view translation, so the mask's corner falls on the
                      // view's corner, while the pattern stays where it was set.
                      cairo_identity_matrix(cr);
                      cairo_mask_surface(cr, mask.get(), 0, 0);
                  });
}

// Adds path coverage to a mask through A8 tiles (cairo wants A8 strides
// rounded up to 4 bytes, masks have none): copy in, draw, copy back.
void cover_mask(Mask& mask, const Path& path, const Affine& transform, const StrokeStyle* stroke) {
    if (mask.width == 0 || mask.height == 0 || !drawable(path, transform)) return;
    // Only the rows and columns the path can reach are visited.
    const Rect b = reach_of(path, transform, stroke);
    const double bx0 = std::floor(b.x), by0 = std::floor(b.y);
    const double bx1 = std::ceil(double(b.x) + b.w), by1 = std::ceil(double(b.y) + b.h);
    // Clamped while still double, because converting a negative or too large double to uint32 is
    // undefined.
    const std::uint32_t x_lo = static_cast<std::uint32_t>(std::clamp(bx0, 0.0, double(mask.width)));
    const std::uint32_t x_hi = static_cast<std::uint32_t>(std::clamp(bx1, 0.0, double(mask.width)));
    const std::uint32_t y_lo =
        static_cast<std::uint32_t>(std::clamp(by0, 0.0, double(mask.height)));
    const std::uint32_t y_hi =
        static_cast<std::uint32_t>(std::clamp(by1, 0.0, double(mask.height)));
    // Rows a tile at a time so the scratch stays near 16 MiB.
    for (std::uint32_t x0 = x_lo; x0 < x_hi; x0 += k_view) {
        const std::uint32_t tw = std::min(k_view, x_hi - x0);
        // The 4 allows for stride padding. A tile 16384 wide gets 16777216 / 16388 = 1023 rows,
        // while one 1000 wide is held to k_view.
        const std::uint32_t rows = std::clamp<std::uint32_t>((1u << 24) / (tw + 4), 1, k_view);
        for (std::uint32_t y0 = y_lo; y0 < y_hi; y0 += rows) {
            const std::uint32_t th = std::min(rows, y_hi - y0);
            // The mask's old values go in first because cover_tile adds to them; copying back
            // takes just tw bytes a row and leaves the padding behind.
            AlphaTile tile(tw, th);
            for (std::uint32_t y = 0; y < th; ++y)
                std::memcpy(tile.row(y), mask.row(y0 + y) + x0, tw);
            cover_tile(tile, x0, y0, path, transform, stroke);
            for (std::uint32_t y = 0; y < th; ++y)
                std::memcpy(mask.row(y0 + y) + x0, tile.row(y), tw);
        }
    }
}

}  // namespace

// [SECTION] Fills and strokes

void fill_path(Pixmap& target, const Path& path, const RasterPaint& paint,
               const DrawOptions& options) {
    paint_path(target, path, paint, nullptr, options);
}

void stroke_path(Pixmap& target, const Path& path, const RasterPaint& paint,
                 const StrokeStyle& stroke, const DrawOptions& options) {
    if (!stroke_is_drawable(stroke)) return;
    paint_path(target, path, paint, &stroke, options);
}

// [SECTION] Masks

void fill_mask(Mask& mask, const Path& path, const Affine& transform) {
    cover_mask(mask, path, transform, nullptr);
}

void stroke_mask(Mask& mask, const Path& path, const StrokeStyle& stroke, const Affine& transform) {
    if (!stroke_is_drawable(stroke)) return;
    cover_mask(mask, path, transform, &stroke);
}

// [SECTION] Pixmap drawing

void catmull_rom_weights(double t, double w[4]) { core::catmull_rom_weights<double>(t, w); }

namespace {

using blend_detail::pack;
using blend_detail::Px;
using blend_detail::scale;
using blend_detail::unpack;

std::uint32_t combine(std::uint32_t dst, Px s, std::uint32_t k, Composite op) {
    switch (op) {
        case Composite::Source: {
            if (k == 65025) return pack(s);
            const Px d = unpack(dst);
            // Fades from target to source by k, alpha included, so a transparent source lowers the
            // target's alpha. With opacity 128 and no mask k = 32640, and a source byte of 200
            // over 0 gives (6528000 + 32512) / 65025 = 100.
            auto f = [k](std::uint32_t sc, std::uint32_t dc) {
                return static_cast<std::uint32_t>(
                    (std::uint64_t{sc} * k + std::uint64_t{dc} * (65025 - k) + 32512) / 65025);
            };
            return pack({f(s.r, d.r), f(s.g, d.g), f(s.b, d.b), f(s.a, d.a)});
        }
        case Composite::SourceOver:
            return blend_detail::over(dst, s, k);
        case Composite::Multiply: {
            const Px p = scale(s, k);
            const Px d = unpack(dst);
            // Multiply for premultiplied colours: the product where both cover, plus either colour
            // where the other is transparent. Opaque 128 on opaque 128 gives (16384 + 127) / 255 =
            // 64, and on a clear target the scaled source remains as it is.
            auto f = [&](std::uint32_t sc, std::uint32_t dc) {
                return std::min<std::uint32_t>(
                    255, (sc * dc + sc * (255 - d.a) + dc * (255 - p.a) + 127) / 255);
            };
            const std::uint32_t a =
                std::min<std::uint32_t>(255, (p.a * 255 + d.a * 255 - p.a * d.a + 127) / 255);
            return pack({f(p.r, d.r), f(p.g, d.g), f(p.b, d.b), a});
        }
    }
    return dst;
}

// Turns a filtered premultiplied sample into bytes: alpha clamped to 0..255
// and every colour to 0..alpha, so the result stays a valid premultiplied
// pixel (Catmull-Rom overshoots).
Px settle(const double acc[4]) {
    auto rnd = [](double v, double hi) {
        return static_cast<std::uint32_t>(std::clamp(std::floor(v + 0.5), 0.0, hi));
    };
    // Alpha is settled first because it is the cap for the colours: 130, -3, 90 with alpha 120
    // becomes 120, 0, 90, 120.
    const std::uint32_t a = rnd(acc[3], 255);
    return {rnd(acc[0], a), rnd(acc[1], a), rnd(acc[2], a), a};
}

// Samples the source at continuous coordinates (u, v) (pixel centres at
// .5); false when no tap lies inside the source.
bool sample(const Pixmap& src, Filter filter, double u, double v, Px& out) {
    const std::int64_t w = src.width(), h = src.height();
    switch (filter) {
        case Filter::Nearest: {
            const double fx = std::floor(u), fy = std::floor(v);
            // The test comes before the casts and is negated, so NaN and coordinates outside the
            // source are turned away before they can index a row.
            if (!(fx >= 0 && fx < double(w) && fy >= 0 && fy < double(h))) return false;
            out = unpack(src.row(static_cast<std::uint32_t>(fy))[static_cast<std::uint32_t>(fx)]);
            return true;
        }
        case Filter::Bilinear:
        case Filter::Bicubic: {
            // Moves to a scale where pixel centres are whole numbers. u = 2.7 becomes 2.2, so ix =
            // 2, tx = 0.2, and bilinear takes 0.8 of pixel 2 and 0.2 of pixel 3.
            const double x = u - 0.5, y = v - 0.5;
            // Taps reach from ix - 1 to ix + 2 at most, so outside this range none with any weight
            // can fall in the source. It also keeps the casts below within range.
            if (!(x > -2 && x < double(w) + 1 && y > -2 && y < double(h) + 1)) return false;
            const double fx = std::floor(x), fy = std::floor(y);
            const std::int64_t ix = static_cast<std::int64_t>(fx),
                               iy = static_cast<std::int64_t>(fy);
            const double tx = x - fx, ty = y - fy;
            double wx[4], wy[4];
            int lo, n;
            if (filter == Filter::Bilinear) {
                wx[0] = 1 - tx, wx[1] = tx, wy[0] = 1 - ty, wy[1] = ty;
                lo = 0, n = 2;
            } else {
                catmull_rom_weights(tx, wx);
                catmull_rom_weights(ty, wy);
                lo = -1, n = 4;
            }
            double acc[4] = {0, 0, 0, 0};
            bool any = false;
            for (int j = 0; j < n; ++j) {
                const std::int64_t sy = iy + lo + j;
                // Taps outside the source are dropped and the remaining weights are not scaled up,
                // so they act as transparent pixels: bilinear at u = 0 keeps half of pixel 0,
                // which softens the edge.
                if (sy < 0 || sy >= h || wy[j] == 0) continue;
                const std::uint32_t* row = src.row(static_cast<std::uint32_t>(sy));
                for (int i = 0; i < n; ++i) {
                    const std::int64_t sx = ix + lo + i;
                    if (sx < 0 || sx >= w || wx[i] == 0) continue;
                    const double wt = wx[i] * wy[j];
                    const Px p = unpack(row[sx]);
                    acc[0] += wt * p.r, acc[1] += wt * p.g, acc[2] += wt * p.b, acc[3] += wt * p.a;
                    any = true;
                }
            }
            if (!any) return false;
            out = settle(acc);
            return true;
        }
    }
    return false;
}

}  // namespace

// Source and target must be different pixmaps, because rows of the target are written in parallel
// while the source is being read.
void draw_pixmap(Pixmap& target, const Pixmap& source, const Affine& transform, float opacity,
                 Filter filter, Composite composite, const Mask* mask) {
    if (mask && (mask->width != target.width() || mask->height != target.height())) return;
    const float op = clamp_nan(opacity, 0.0f, 1.0f);
    const std::uint32_t op8 = saturate_round<std::uint32_t>(op * 255.0f);
    if (op8 == 0 && composite != Composite::Source) return;
    const auto inverse = transform.inverted();
    if (!inverse) return;

    // Target pixels the source can reach: its transformed box plus filter
    // support, clipped to the target.
    double xs[4] = {0, double(source.width()), 0, double(source.width())};
    double ys[4] = {0, 0, double(source.height()), double(source.height())};
    double bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
    for (int i = 0; i < 4; ++i) {
        transform.apply(xs[i], ys[i]);
        bx0 = std::min(bx0, xs[i]), bx1 = std::max(bx1, xs[i]);
        by0 = std::min(by0, ys[i]), by1 = std::max(by1, ys[i]);
    }
    // The smooth filters reach up to two source pixels, which a scale of 3 turns into 6 target
    // pixels. Nearest reads the one pixel under the point and needs no margin.
    const double pad = filter == Filter::Nearest
                           ? 0
                           : 2 * std::max({1.0, std::fabs(transform.xx) + std::fabs(transform.xy),
                                           std::fabs(transform.yx) + std::fabs(transform.yy)});
    auto clampd = [](double v, double hi) { return std::clamp(v, 0.0, hi); };
    const auto x_lo = static_cast<std::uint32_t>(clampd(std::floor(bx0 - pad), target.width()));
    const auto x_hi = static_cast<std::uint32_t>(clampd(std::ceil(bx1 + pad), target.width()));
    const auto y_lo = static_cast<std::uint32_t>(clampd(std::floor(by0 - pad), target.height()));
    const auto y_hi = static_cast<std::uint32_t>(clampd(std::ceil(by1 + pad), target.height()));
    if (x_lo >= x_hi || y_lo >= y_hi) return;

    // A whole-pixel translation copies pixels one to one, whatever the filter.
    if (transform.is_integer_translation()) {
        const auto dx = static_cast<std::int64_t>(transform.x0);
        const auto dy = static_cast<std::int64_t>(transform.y0);
        // These bounds shadow the padded ones above with the exact source rectangle, because the
        // loop indexes source rows without a check. With dx = -5, a source 20 wide and a target
        // 100 wide, target columns 0 to 14 read source columns 5 to 19.
        const auto x_lo =
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(dx, 0, target.width()));
        const auto x_hi = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(dx + source.width(), 0, target.width()));
        const auto y_lo =
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(dy, 0, target.height()));
        const auto y_hi = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(dy + source.height(), 0, target.height()));
        if (x_lo >= x_hi || y_lo >= y_hi) return;
        const bool plain_copy = composite == Composite::Source && op8 == 255 && !mask;
        parallel_rows(y_hi - y_lo, [&](std::uint32_t r0, std::uint32_t r1) {
            for (std::uint32_t r = r0; r < r1; ++r) {
                const std::uint32_t ty = y_lo + r;
                const std::uint32_t* s = source.row(static_cast<std::uint32_t>(ty - dy));
                std::uint32_t* d = target.row(ty);
                if (plain_copy) {
                    std::memcpy(d + x_lo, s + (x_lo - dx), std::size_t{x_hi - x_lo} * 4);
                    continue;
                }
                const std::uint8_t* m = mask ? mask->row(ty) : nullptr;
                for (std::uint32_t tx = x_lo; tx < x_hi; ++tx) {
                    // No mask means full coverage, so k tops out at 255 * 255 = 65025. Zero leaves
                    // the target pixel alone, also for Source.
                    const std::uint32_t k = op8 * (m ? m[tx] : 255u);
                    if (k == 0) continue;
                    d[tx] = combine(d[tx], unpack(s[tx - dx]), k, composite);
                }
            }
        });
        return;
    }

    const Affine inv = *inverse;
    parallel_rows(y_hi - y_lo, [&](std::uint32_t r0, std::uint32_t r1) {
        for (std::uint32_t r = r0; r < r1; ++r) {
            const std::uint32_t ty = y_lo + r;
            std::uint32_t* d = target.row(ty);
            const std::uint8_t* m = mask ? mask->row(ty) : nullptr;
            for (std::uint32_t tx = x_lo; tx < x_hi; ++tx) {
                const std::uint32_t k = op8 * (m ? m[tx] : 255u);
                if (k == 0) continue;
                // Maps the pixel's centre back into the source, matching sample, which puts
                // centres at .5 as well.
                double u = tx + 0.5, v = ty + 0.5;
                inv.apply(u, v);
                // Source replaces what is there, so the padded fringe outside the source would
                // wipe target pixels with faded samples. Here a pixel is drawn only if its centre
                // maps inside the source; the blending modes let the fringe fade in.
                if (composite == Composite::Source &&
                    !(u >= 0 && v >= 0 && u < source.width() && v < source.height()))
                    continue;
                Px s;
                if (!sample(source, filter, u, v, s)) continue;
                d[tx] = combine(d[tx], s, k, composite);
            }
        }
    });
}

}  // namespace qy::core::render
