// Pixel edits under a selection or an eraser stroke, and push–pull hole
// filling. The blends work on straight-alpha channels in f32, each result
// rounded half away from zero and clamped, so colours fade with alpha.
//
// [SECTION] Helpers
// [SECTION] Fill
// [SECTION] Clear and lift
// [SECTION] Eraser
// [SECTION] Hole filling

#include "core/imageops/pixel_edits.hpp"

#include "core/model/document.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"
#include "core/basics/raster.hpp"
#include "core/render/canvas.hpp"
#include "core/model/selection.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qy::core::imageops {

// [SECTION] Helpers

namespace {

// Rounding comes before the clamp, so a blend that lands slightly above 255 or below 0 still ends
// on the nearest valid byte instead of wrapping in the cast.
std::uint8_t to_byte(float v) {
    return static_cast<std::uint8_t>(std::clamp(saturate_round<int>(v), 0, 255));
}

// The pixels a selection acts on: its bounds within the mask and the image.
struct Walk {
    // Half-open ranges: x1 and y1 are the first column and row not walked. walk_of keeps lo ≤ hi,
    // so the differences x1 - x0 and y1 - y0 never wrap below zero.
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Walk walk_of(const Selection& sel, const RgbaImage& img) {
    const IRect& b = sel.bounds();
    // Clamps one axis. The sum is taken in 64 bits because start + extent may not fit in 32. With
    // start -3, extent 10 and limits 20 and 5 the result is 0..5. With start 30, extent 4 and both
    // limits 20, lo and hi both become 20, which is an empty range rather than an inverted one.
    auto span = [](std::int32_t start, std::uint32_t extent, std::uint32_t lim_a,
                   std::uint32_t lim_b, std::uint32_t& lo, std::uint32_t& hi) {
        const std::int64_t l = std::max<std::int64_t>(start, 0);
        const std::int64_t h = std::min<std::int64_t>({std::int64_t{start} + extent, lim_a, lim_b});
        lo = static_cast<std::uint32_t>(std::min<std::int64_t>(l, lim_a));
        hi = static_cast<std::uint32_t>(std::max<std::int64_t>(h, lo));
    };
    Walk w;
    span(b.x, b.w, sel.width(), img.width(), w.x0, w.x1);
    span(b.y, b.h, sel.height(), img.height(), w.y0, w.y1);
    return w;
}

// Calls px(pixel bytes, coverage 0..1) for every covered pixel of the walk.
template <typename F>
void for_each_covered(RgbaImage& img, const Selection& sel, const Walk& w, F&& px) {
    if (w.empty()) return;
    // The rows are split into bands that may run at the same time, so px has to confine its writes
    // to the pixel it is handed and only read whatever else it captures. Rows passed to the bands
    // count from the top of the walk, hence the offset by y0.
    parallel_rows(w.y1 - w.y0, [&](std::uint32_t r0, std::uint32_t r1) {
        for (std::uint32_t r = r0; r < r1; ++r) {
            const std::uint32_t y = w.y0 + r;
            const std::uint8_t* m = sel.mask().row(y);
            std::uint8_t* row = img.row(y);
            for (std::uint32_t x = w.x0; x < w.x1; ++x)
                if (m[x] != 0) px(row + std::size_t{x} * 4, x, y, m[x] / 255.0f);
        }
    });
}

// The shared last step of the edits here: they work on a private copy and hand it over whole, so
// the document never holds a half-edited base. The dirty rectangle is in document coordinates and
// has to cover each pixel that changed.
void install(Document& doc, RgbaImage image, const Rect& dirty) {
    doc.base = ImageRef::make(std::move(image));
    doc.mark_dirty(dirty);
}

Rect bounds_rect(const IRect& b) {
    return Rect{static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.w),
                static_cast<float>(b.h)};
}

}  // namespace

// [SECTION] Fill

bool flood_fill(Document& doc, const Paint& paint, std::uint8_t tolerance, float x, float y) {
    const RgbaImage& img = doc.base.image();
    // Written as a negated "inside" test so that a NaN coordinate, for which every comparison is
    // false, is rejected too. It also has to come before the casts to unsigned below.
    if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(img.width()) &&
          y < static_cast<float>(img.height())))
        return false;
    const Selection sel = Selection::magic_wand(img, saturate_cast<std::uint32_t>(x),
                                                saturate_cast<std::uint32_t>(y), tolerance, true);
    if (sel.bounds().w == 0 || sel.bounds().h == 0) return false;
    // This replaces the base that img refers to, so img must not be read after this call. The
    // selection was computed beforehand and does not depend on the order.
    fill_selection(doc, sel, paint);
    return true;
}

void fill_selection(Document& doc, const Selection& selection, const Paint& paint) {
    RgbaImage out = doc.base.image();
    const Rect box = bounds_rect(selection.bounds());
    const Walk w = walk_of(selection, out);
    if (!w.empty() && box.w > 0 && box.h > 0) {
        // The paint layer covers only the walked pixels; the box is laid out
        // in document coordinates so gradients span the whole bounds.
        auto layer = Pixmap::create(w.x1 - w.x0, w.y1 - w.y0);
        if (layer) {
            render::Path path;
            path.add_rect(box);
            render::DrawOptions opt;
            // Shifts document coordinates so that the walk's first pixel lands on layer pixel (0,
            // 0). The paint is still built from the full box, so a selection hanging over the
            // image edge shows the matching part of its gradient, not a squeezed one. The lookup
            // below subtracts the same x0 and y0.
            opt.transform = render::Affine::translate(-double(w.x0), -double(w.y0));
            render::fill_path(*layer, path, paint.to_raster_paint(box, 1.0f), opt);
            if (auto l = raster::pixmap_to_rgba(*layer)) {
                const RgbaImage& paint_layer = *l;
                for_each_covered(out, selection, w,
                                 [&](std::uint8_t* p, std::uint32_t x, std::uint32_t y, float c) {
                                     const std::uint8_t* s =
                                         paint_layer.row(y - w.y0) + std::size_t{x - w.x0} * 4;
                                     // The share of the paint in the result is coverage times
                                     // paint alpha. With coverage 0.5 and paint alpha 128, t is
                                     // about 0.251: a channel of 200 under paint of 100 becomes
                                     // 175, and an alpha of 0 becomes 64. An opaque pixel stays
                                     // opaque, since alpha moves towards 255 and not towards the
                                     // paint's own alpha.
                                     const float t = c * s[3] / 255.0f;
                                     for (int k = 0; k < 3; ++k)
                                         p[k] = to_byte(s[k] * t + p[k] * (1.0f - t));
                                     p[3] = to_byte(255.0f * t + p[3] * (1.0f - t));
                                 });
            }
        }
    }
    // Reached on every path, so a selection with nothing to walk still installs a new, unchanged
    // image.
    install(doc, std::move(out), box);
}

// [SECTION] Clear and lift

void clear_selection(Document& doc, const Selection& selection, HoleFill fill) {
    RgbaImage out = doc.base.image();
    switch (fill) {
        case HoleFill::Smart:
            // Works in place on the copy. Unlike the blends below, it replaces pixels outright
            // from a coverage threshold on and leaves the fainter ones alone.
            inpaint(out, selection);
            break;
        case HoleFill::Transparent:
        case HoleFill::Canvas: {
            const Color f = fill == HoleFill::Canvas ? doc.canvas_color : Color{0, 0, 0, 0};
            const float fc[4] = {float(f.r), float(f.g), float(f.b), float(f.a)};
            // All four channels move together. Towards transparent black, a coverage byte of 51
            // (0.2) takes a red of 200 to 160 and an alpha of 255 to 204.
            for_each_covered(out, selection, walk_of(selection, out),
                             [&](std::uint8_t* p, std::uint32_t, std::uint32_t, float c) {
                                 for (int k = 0; k < 4; ++k)
                                     p[k] = to_byte(p[k] * (1.0f - c) + fc[k] * c);
                             });
            break;
        }
    }
    const IRect& b = selection.bounds();
    // The selection's bounds grown by two pixels on each side: a 10 × 6 box at (5, 5) is reported
    // as 14 × 10 at (3, 3).
    const Rect dirty{static_cast<float>(b.x) - 2.0f, static_cast<float>(b.y) - 2.0f,
                     std::fmax(static_cast<float>(b.w) + 4.0f, 0.0f),
                     std::fmax(static_cast<float>(b.h) + 4.0f, 0.0f)};
    install(doc, std::move(out), dirty);
}

std::optional<std::uint64_t> lift_selection(Document& doc, const Selection& selection,
                                            HoleFill fill) {
    const IRect b = selection.bounds();
    if (b.w == 0 || b.h == 0) return std::nullopt;
    // The pixels must be taken out before clear_selection runs, because that call replaces the
    // base they are read from.
    RgbaImage lifted = selection.extract(doc.base.image());
    clear_selection(doc, selection, fill);
    ImageObj img;
    img.rect = bounds_rect(b);
    img.image = ImageRef::make(std::move(lifted));
    img.role = ImageRole::Selection;
    img.corner_radius = 0.0f;
    Object o;
    o.id = 0;
    o.kind = std::move(img);
    return doc.add_object(std::move(o));
}

// [SECTION] Eraser

bool erase(Document& doc, std::span<const Point> points, bool square, float width) {
    const RgbaImage& src = doc.base.image();
    if (src.empty() || points.empty()) return false;
    // One infinite or NaN coordinate would spoil the bounds and the path, so the whole stroke is
    // refused before anything is touched.
    for (const Point& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;

    // The touched area, from the width as given; the stroke itself is at
    // least one pixel wide.
    float min_x = points[0].x, max_x = min_x, min_y = points[0].y, max_y = min_y;
    for (const Point& p : points) {
        min_x = std::fmin(min_x, p.x), max_x = std::fmax(max_x, p.x);
        min_y = std::fmin(min_y, p.y), max_y = std::fmax(max_y, p.y);
    }
    // The bounds grow by the full width although a stroke reaches only half of it to each side.
    // The spare room takes in the corners of square caps, which stick out by about 0.71 of the
    // width on a diagonal stroke.
    const std::int64_t left =
        std::max<std::int64_t>(saturate_floor<std::int32_t>(min_x - width), 0);
    const std::int64_t top = std::max<std::int64_t>(saturate_floor<std::int32_t>(min_y - width), 0);
    const std::int64_t right =
        std::min<std::int64_t>(saturate_ceil<std::int32_t>(max_x + width), src.width());
    const std::int64_t bottom =
        std::min<std::int64_t>(saturate_ceil<std::int32_t>(max_y + width), src.height());
    // From here on 0 ≤ left < right ≤ width, and likewise for top and bottom, so the unsigned
    // casts and the row offsets below stay inside the image.
    if (right <= left || bottom <= top) return false;

    render::Path path;
    path.move_to(points[0]);
    // A lone point has no length to stroke, so it gets a segment of 0.01 pixel whose two caps form
    // the dot.
    if (points.size() == 1)
        path.line_to(points[0].x + 0.01f, points[0].y);
    else
        for (const Point& p : points.subspan(1)) path.line_to(p);
    render::StrokeStyle style;
    style.width = std::fmax(width, 1.0f);
    style.miter_limit = 4.0f;
    style.join = render::LineJoin::Round;
    style.cap = square ? render::LineCap::Square : render::LineCap::Round;

    // Only the touched area is masked: the eraser runs on every drag step.
    const auto aw = static_cast<std::uint32_t>(right - left);
    const auto ah = static_cast<std::uint32_t>(bottom - top);
    auto mask = Mask::create(aw, ah);
    if (!mask) return false;
    render::stroke_mask(*mask, path, style, render::Affine::translate(-double(left), -double(top)));

    RgbaImage out = src;
    const Color cc = doc.canvas_color;
    const float fc[4] = {float(cc.r), float(cc.g), float(cc.b), float(cc.a)};
    // The whole polyline is one mask, so each pixel is blended at most once per call. A further
    // call on the result blends again: partly covered edge pixels move closer to the canvas colour
    // each time.
    parallel_rows(ah, [&](std::uint32_t r0, std::uint32_t r1) {
        for (std::uint32_t r = r0; r < r1; ++r) {
            const std::uint8_t* m = mask->row(r);
            std::uint8_t* row = out.row(static_cast<std::uint32_t>(top + r)) + left * 4;
            for (std::uint32_t i = 0; i < aw; ++i) {
                if (m[i] == 0) continue;
                const float c = m[i] / 255.0f;
                std::uint8_t* p = row + std::size_t{i} * 4;
                for (int k = 0; k < 4; ++k) p[k] = to_byte(p[k] * (1.0f - c) + fc[k] * c);
            }
        }
    });
    install(doc, std::move(out),
            Rect{static_cast<float>(left), static_cast<float>(top), static_cast<float>(aw),
                 static_cast<float>(ah)});
    return true;
}

// [SECTION] Hole filling

namespace {

// One pyramid level: per cell the colour sums (R, G, B, A) and the weight.
struct Level {
    // Cells lie row by row. The first four floats are sums, not means, so a cell's colour is
    // always sum divided by weight, and cells can be merged by plain addition.
    std::uint32_t w = 0, h = 0;
    std::vector<float> cells;  // 5 floats a cell
    float* at(std::uint32_t x, std::uint32_t y) {
        return cells.data() + (std::size_t{y} * w + x) * 5;
    }
    const float* at(std::uint32_t x, std::uint32_t y) const {
        return cells.data() + (std::size_t{y} * w + x) * 5;
    }
};

// Coverage 0 to 8 counts as known. The same limit decides which pixels are summed and which are
// overwritten, so each pixel is either a source or a target, never both.
constexpr std::uint8_t k_known_below = 9;

}  // namespace

// The finest level (one cell a pixel: a known pixel's colour with weight 1,
// a hole's zeros) is never stored: the first stored level is summed straight
// from the pixels, and after the pull a hole, which has weight 0, simply
// takes its parent's mean. The result is the same and needs a quarter of the
// memory.
void inpaint(RgbaImage& image, const Selection& selection) {
    const std::uint32_t w = image.width(), h = image.height();
    if (w == 0 || h == 0 || selection.width() != w || selection.height() != h) return;
    if (w == 1 && h == 1) return;  // the pyramid has one level: nothing to pull from
    const Mask& mask = selection.mask();

    std::vector<Level> levels;
    // Halving rounds up so that an odd last column or row keeps a cell of its own: a width of 5
    // gives levels 3, 2 and 1 wide.
    levels.push_back(Level{(w + 1) / 2, (h + 1) / 2, {}});
    levels.back().cells.assign(std::size_t{levels.back().w} * levels.back().h * 5, 0.0f);
    {
        Level& l = levels.back();
        parallel_rows(l.h, [&](std::uint32_t r0, std::uint32_t r1) {
            for (std::uint32_t cy = r0; cy < r1; ++cy)
                for (std::uint32_t cx = 0; cx < l.w; ++cx) {
                    float* c = l.at(cx, cy);
                    for (std::uint32_t dy = 0; dy < 2; ++dy)
                        for (std::uint32_t dx = 0; dx < 2; ++dx) {
                            const std::uint32_t x = cx * 2 + dx, y = cy * 2 + dy;
                            // Pixels beyond an odd edge and hole pixels add neither colour nor
                            // weight, so they cannot darken the mean. Known pixels count equally
                            // whatever their alpha, and alpha is averaged like a colour.
                            if (x >= w || y >= h || mask.at(x, y) >= k_known_below) continue;
                            const std::uint8_t* p = image.row(y) + std::size_t{x} * 4;
                            for (int k = 0; k < 4; ++k) c[k] += p[k];
                            c[4] += 1.0f;
                        }
                }
        });
    }
    while (levels.back().w > 1 || levels.back().h > 1) {
        // A reference into the vector, which push_back may move. The new level is therefore built
        // completely on its own and appended last, when this reference is no longer used.
        const Level& below = levels.back();
        Level up{(below.w + 1) / 2, (below.h + 1) / 2, {}};
        up.cells.assign(std::size_t{up.w} * up.h * 5, 0.0f);
        parallel_rows(up.h, [&](std::uint32_t r0, std::uint32_t r1) {
            for (std::uint32_t cy = r0; cy < r1; ++cy)
                for (std::uint32_t cx = 0; cx < up.w; ++cx) {
                    float* c = up.at(cx, cy);
                    for (std::uint32_t dy = 0; dy < 2; ++dy)
                        for (std::uint32_t dx = 0; dx < 2; ++dx) {
                            const std::uint32_t x = cx * 2 + dx, y = cy * 2 + dy;
                            if (x >= below.w || y >= below.h) continue;
                            const float* s = below.at(x, y);
                            for (int k = 0; k < 5; ++k) c[k] += s[k];
                        }
                }
        });
        levels.push_back(std::move(up));
    }
    // The top cell has gathered the weight of every level below, so a zero here means the mask
    // left no source pixel. The image has not been written yet and stays as it was.
    if (levels.back().at(0, 0)[4] <= 0.0f) return;  // no pixel is known

    // Pull: each cell short of a full weight takes the rest from its parent's
    // mean; parents are complete before their children.
    for (std::size_t i = levels.size() - 1; i-- > 0;) {
        Level& l = levels[i];
        const Level& parent = levels[i + 1];
        parallel_rows(l.h, [&](std::uint32_t r0, std::uint32_t r1) {
            for (std::uint32_t cy = r0; cy < r1; ++cy)
                for (std::uint32_t cx = 0; cx < l.w; ++cx) {
                    float* c = l.at(cx, cy);
                    const float* p = parent.at(cx / 2, cy / 2);
                    // Before the pull the weights are whole counts of known pixels, so a cell
                    // below 1 holds exactly 0. It then takes the parent's mean with weight 1,
                    // while cells with even one known pixel keep their own sums. As the top weight
                    // is positive, every cell ends up with a positive one.
                    if (!(c[4] < 1.0f) || !(p[4] > 0.0f)) continue;
                    const float f = 1.0f - c[4];
                    for (int k = 0; k < 4; ++k) c[k] += f * p[k] / p[4];
                    c[4] += f;
                }
        });
    }

    const Level& first = levels.front();
    parallel_rows(h, [&](std::uint32_t r0, std::uint32_t r1) {
        for (std::uint32_t y = r0; y < r1; ++y) {
            const std::uint8_t* m = mask.row(y);
            std::uint8_t* row = image.row(y);
            for (std::uint32_t x = 0; x < w; ++x) {
                // Only now is the image written, after all reads from it are done. A hole pixel is
                // replaced in full, even at partial coverage, by the mean of its 2 × 2 cell: known
                // reds of 10, 20 and 40 beside it give 70 / 3, stored as 23. Hole pixels that
                // share a cell get the same colour.
                if (m[x] < k_known_below) continue;
                const float* p = first.at(x / 2, y / 2);
                if (!(p[4] > 0.0f)) continue;
                std::uint8_t* px = row + std::size_t{x} * 4;
                for (int k = 0; k < 4; ++k) px[k] = to_byte(p[k] / p[4]);
            }
        }
    });
}

}  // namespace qy::core::imageops
