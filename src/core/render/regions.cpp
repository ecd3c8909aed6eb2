// Index of this file:
// [SECTION] Helpers
// [SECTION] Blur
// [SECTION] Magnifier
// [SECTION] Simplify
// [SECTION] Spotlights

#include "core/render/regions.hpp"

#include "core/basics/numeric.hpp"
#include "core/basics/raster.hpp"
#include "core/render/paths.hpp"
#include "core/render/render.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qy::core::render {

// [SECTION] Helpers

namespace {

// Top-left at the smaller coordinates, absolute extents; a coordinate whose
// far edge is not a number stays as stored.
Rect normalized(const Rect& r) {
    return {std::min(r.x, r.x + r.w), std::min(r.y, r.y + r.h), std::fabs(r.w), std::fabs(r.h)};
}

Affine to_target(std::int32_t ox, std::int32_t oy) {
    return Affine::translate(-double(ox), -double(oy));
}

// The pixels of `target` that `path` (under `transform`) can touch, with a
// pixel to spare for anti-aliasing; absent when it misses the target.
std::optional<IRect> reach(const Pixmap& target, const Path& path, const Affine& transform) {
    const auto b = path.transformed(transform).bounds();
    if (!b) return std::nullopt;
    const double l = std::max(std::floor(double(b->x)) - 1, 0.0);
    const double t = std::max(std::floor(double(b->y)) - 1, 0.0);
    const double r = std::min(std::ceil(double(b->x) + double(b->w)) + 1, double(target.width()));
    const double d = std::min(std::ceil(double(b->y) + double(b->h)) + 1, double(target.height()));
    if (!(r > l && d > t)) return std::nullopt;
    return IRect{std::int32_t(l), std::int32_t(t), std::uint32_t(r - l), std::uint32_t(d - t)};
}

// `masked_replace` of `source` (top-left at (sx, sy) in the target) through
// the coverage of `path`, worked out only over the pixels the path reaches:
// outside them the coverage is 0 and the target keeps its pixels anyway.
void replace_inside(Pixmap& target, const Path& path, const Affine& transform, const Pixmap& source,
                    std::int64_t sx, std::int64_t sy) {
    const auto box = reach(target, path, transform);
    if (!box) return;
    auto mask = Mask::create(box->w, box->h);
    if (!mask) return;
    fill_mask(*mask, path, transform.then(Affine::translate(-double(box->x), -double(box->y))));
    auto part = raster::crop_pixmap(target, box->x, box->y, box->w, box->h);
    if (!part) return;
    const std::int64_t px = sx - box->x, py = sy - box->y;
    if (px < INT32_MIN || px > INT32_MAX || py < INT32_MIN || py > INT32_MAX) return;
    raster::masked_replace(*part, source, std::int32_t(px), std::int32_t(py), *mask);
    for (std::uint32_t y = 0; y < box->h; ++y)
        std::memcpy(target.row(std::uint32_t(box->y) + y) + box->x, part->row(y),
                    std::size_t{box->w} * 4);
}

StrokeStyle region_outline(const Stroke& stroke) {
    return outline_stroke(stroke.dash, LineCap::Butt, stroke.width);
}

// Blur strength of an intensity: the Gaussian σ and the pixelation block.
float blur_sigma(float intensity) { return 24 * clamp_nan(intensity / 100, 0.01f, 1.0f) + 1; }
std::uint32_t pixel_block(float intensity) {
    return saturate_round<std::uint32_t>(30 * clamp_nan(intensity / 100, 0.01f, 1.0f) + 3);
}

// Paints the whole pixmap with `color`, source-over, without anti-aliasing,
// optionally through a coverage mask of its size.
void paint_all(Pixmap& pm, Color color, const Mask* clip = nullptr) {
    Path all;
    all.add_rect({0, 0, float(pm.width()), float(pm.height())});
    RasterPaint paint = solid_paint(color);
    paint.anti_alias = false;
    DrawOptions o;
    o.clip = clip;
    fill_path(pm, all, paint, o);
}

// [SECTION] Blur

void draw_blur(Pixmap& target, std::int32_t ox, std::int32_t oy, const BlurObj& blur,
               const BackdropPatch* backdrop) {
    const auto path = paths::region_path(blur.shape, normalized(blur.rect));
    if (!path) return;
    const Affine t0 = to_target(ox, oy);
    if (const auto* solid = std::get_if<SolidBlur>(&blur.mode)) {
        DrawOptions o;
        o.transform = t0;
        fill_path(target, *path, solid_paint(solid->color), o);
        return;
    }
    if (!backdrop || !backdrop->pixmap) return;
    Pixmap work = *backdrop->pixmap;
    const float sigma = blur_sigma(blur.intensity);
    std::visit(
        [&](const auto& mode) {
            using M = std::decay_t<decltype(mode)>;
            if constexpr (std::is_same_v<M, GaussianBlur>) {
                raster::blur_rgba_premul(work, sigma);
            } else if constexpr (std::is_same_v<M, PixelateBlur>) {
                // The document position anchors the blocks, so neighbouring
                // tiles and renders share one grid.
                raster::pixelate_pixmap(work, pixel_block(blur.intensity), backdrop->x,
                                        backdrop->y);
            } else if constexpr (std::is_same_v<M, FrostedBlur>) {
                raster::blur_rgba_premul(work, sigma);
                paint_all(work, {255, 255, 255, 110});
            }
        },
        blur.mode.base());
    replace_inside(target, *path, t0, work, std::int64_t{backdrop->x} - ox,
                   std::int64_t{backdrop->y} - oy);
}

// [SECTION] Magnifier

void draw_magnify(Pixmap& target, std::int32_t ox, std::int32_t oy, const MagnifyObj& magnify,
                  const BackdropPatch* backdrop) {
    const Rect r = normalized(magnify.rect);
    const auto path = paths::region_path(magnify.shape, r);
    if (!path) return;
    const Affine t0 = to_target(ox, oy);
    if (backdrop && backdrop->pixmap) {
        if (const auto box = reach(target, *path, t0)) {
            const double cx = double(r.x) + double(r.w) / 2, cy = double(r.y) + double(r.h) / 2;
            const double z = magnify.zoom >= 1 ? magnify.zoom : 1.0f;  // below 1 or NaN: 1
            // Backdrop pixel p lands at c + z·(p − c), in the box's pixels.
            const Affine m = Affine::translate(backdrop->x, backdrop->y)
                                 .then(Affine::translate(-cx, -cy))
                                 .then(Affine::scale(z, z))
                                 .then(Affine::translate(cx, cy))
                                 .then(t0)
                                 .then(Affine::translate(-double(box->x), -double(box->y)));
            if (auto enlarged = Pixmap::create(box->w, box->h)) {
                draw_pixmap(*enlarged, *backdrop->pixmap, m, 1, Filter::Bicubic,
                            Composite::SourceOver);
                replace_inside(target, *path, t0, *enlarged, box->x, box->y);
            }
        }
    }
    if (magnify.stroke && magnify.stroke->width > 0) {
        DrawOptions o;
        o.transform = t0;
        stroke_path(target, *path, solid_paint(magnify.stroke->color),
                    region_outline(*magnify.stroke), o);
    }
}

// [SECTION] Simplify

void draw_simplify(Pixmap& target, std::int32_t ox, std::int32_t oy, const Object& object,
                   const SimplifyObj& simplify) {
    const Rect r = normalized(simplify.rect);
    const float m = std::min(r.w, r.h);
    DrawOptions o;
    o.transform = to_target(ox, oy);
    if (object.rotation != 0) {
        const Rect b = object.kind.bounds();
        o.transform = Affine::rotate_about(object.rotation, double(b.x) + double(b.w) / 2,
                                           double(b.y) + double(b.h) / 2)
                          .then(o.transform);
    }
    const RasterPaint paint = solid_paint(simplify.color);
    switch (simplify.kind) {
        case SimplifyKind::TextBar:
            if (auto p = paths::rounded_rect_path(r, 0.5f * m)) fill_path(target, *p, paint, o);
            return;
        case SimplifyKind::Block:
            if (auto p = paths::rounded_rect_path(r, std::min(0.12f * m, 6.0f)))
                fill_path(target, *p, paint, o);
            return;
        case SimplifyKind::Circle:
            if (auto p = paths::ellipse_path(r)) fill_path(target, *p, paint, o);
            return;
        case SimplifyKind::Outline: {
            // Inset by half the line so the outline lies wholly inside r.
            const float s = std::min(std::max(0.08f * m, 1.5f), 4.0f);
            const Rect inset{r.x + s / 2, r.y + s / 2, r.w - s, r.h - s};
            StrokeStyle line;
            line.width = s;
            line.cap = LineCap::Butt;
            line.join = LineJoin::Miter;
            line.miter_limit = 4;
            if (auto p = paths::rounded_rect_path(inset, std::min(0.15f * m, 8.0f)))
                stroke_path(target, *p, paint, line, o);
            return;
        }
    }
}

}  // namespace

bool draw_region_kind(Pixmap& target, std::int32_t ox, std::int32_t oy, const Object& object,
                      const BackdropPatch* backdrop) {
    if (const auto* b = std::get_if<BlurObj>(&object.kind)) {
        draw_blur(target, ox, oy, *b, backdrop);
        return true;
    }
    if (const auto* m = std::get_if<MagnifyObj>(&object.kind)) {
        draw_magnify(target, ox, oy, *m, backdrop);
        return true;
    }
    if (const auto* s = std::get_if<SimplifyObj>(&object.kind)) {
        draw_simplify(target, ox, oy, object, *s);
        return true;
    }
    // A spotlight draws nothing by itself: the render applies all of them
    // together when it reaches the first.
    return std::holds_alternative<SpotlightObj>(object.kind);
}

// [SECTION] Spotlights

void apply_spotlights(const Document& document, Pixmap& target, const IRect& region,
                      std::size_t first, const RenderOptions& options) {
    std::vector<const SpotlightObj*> lights;
    for (const Object& o : document.objects) {
        const auto* s = std::get_if<SpotlightObj>(&o.kind);
        if (!s || o.hidden) continue;
        if (std::find(options.skip.begin(), options.skip.end(), o.id) != options.skip.end())
            continue;
        lights.push_back(s);
    }
    if (lights.empty()) return;

    // The outside mask: 255 away from every spotlight, 0 inside any of them.
    auto made = Mask::create(target.width(), target.height());
    if (!made) return;
    Mask outside = std::move(*made);
    const Affine to_region = to_target(region.x, region.y);
    std::vector<std::optional<Path>> outlines;
    for (const SpotlightObj* s : lights) {
        outlines.push_back(paths::region_path(s->shape, normalized(s->rect)));
        if (outlines.back()) fill_mask(outside, *outlines.back(), to_region);
    }
    for (std::uint8_t& m : outside.coverage) m = std::uint8_t(255 - m);

    float b = 0;
    for (const SpotlightObj* s : lights)
        if (s->blur > b) b = s->blur;  // NaN never compares greater
    if (b > 0.2f) {
        // The blur reads e pixels around the region, as far as the image goes;
        // the document widens its dirty marks by the same e while a spotlight
        // shows, so a tile blurs with the same neighbours as a full render.
        const std::int64_t p = saturate_ceil<std::int32_t>(3 * b);
        const std::int64_t e = p + 2;
        const std::int64_t W = document.base.width(), H = document.base.height();
        std::int64_t l = std::int64_t{region.x} - e, t = std::int64_t{region.y} - e;
        std::int64_t r = l + std::max<std::int64_t>(std::int64_t{region.w} + 2 * p + 4, 0);
        std::int64_t d = t + std::max<std::int64_t>(std::int64_t{region.h} + 2 * p + 4, 0);
        l = std::max<std::int64_t>(l, 0), t = std::max<std::int64_t>(t, 0);
        r = std::min(r, W), d = std::min(d, H);
        IRect src = region;
        if (r > l && d > t)
            src = {std::int32_t(l), std::int32_t(t), std::uint32_t(r - l), std::uint32_t(d - t)};
        const bool within = src.x >= region.x && src.y >= region.y &&
                            std::int64_t{src.x} + src.w <= std::int64_t{region.x} + region.w &&
                            std::int64_t{src.y} + src.h <= std::int64_t{region.y} + region.h;
        Pixmap source = within ? target : render_upto(document, src, first, options);
        const std::int64_t sx = within ? 0 : std::int64_t{src.x} - region.x;
        const std::int64_t sy = within ? 0 : std::int64_t{src.y} - region.y;
        raster::blur_rgba_premul(source, b);
        raster::masked_replace(target, source, std::int32_t(sx), std::int32_t(sy), outside);
    }

    const Color dim = lights.front()->dim;
    if (dim.a != 0) paint_all(target, dim, &outside);

    DrawOptions o;
    o.transform = to_region;
    for (std::size_t i = 0; i < lights.size(); ++i) {
        const auto& stroke = lights[i]->stroke;
        if (!outlines[i] || !stroke || !(stroke->width > 0)) continue;
        stroke_path(target, *outlines[i], solid_paint(stroke->color), region_outline(*stroke), o);
    }
}

}  // namespace qy::core::render
