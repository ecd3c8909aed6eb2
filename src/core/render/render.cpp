/*
 * Draws a document region by copying the base image and then placing each visible object over it
 * from bottom to top. `render_upto` runs that loop and gives an object that samples what lies
 * beneath it a patch of the picture as it stands below that object, cut from the output or
 * rendered by a recursive call with a smaller object count. `draw_object` puts one object on the
 * target, directly or through a layer that carries opacity and shadow. The flattening functions
 * render the whole image area and add the effects last.
 */
#include "core/render/render.hpp"

#include "core/basics/limits.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/raster.hpp"
#include "core/basics/resample.hpp"
#include "core/render/canvas.hpp"
#include "core/render/effects.hpp"
#include "core/render/wide_box.hpp"

#include <algorithm>
#include <cmath>

namespace qy::core::render {

namespace {

// A transparent pixmap of w × h when it fits the budget and the widest pixmap.
std::optional<Pixmap> make_pixmap(std::int64_t w, std::int64_t h) {
    // Zero and negative sizes have to go before the casts to unsigned below, where -1 would become
    // a huge side.
    if (w <= 0 || h <= 0 || w > std::int64_t(limits::k_max_pixmap_width)) return std::nullopt;
    if (!limits::fits_pixel_budget(std::uint64_t(w), std::uint64_t(h))) return std::nullopt;
    auto pm = Pixmap::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (!pm) return std::nullopt;
    return std::move(*pm);
}

// Turns a rectangle dragged up or left into one with positive extents: x = 10 with w = -4 becomes
// x = 6 with w = 4.
Rect normalized(const Rect& r) {
    return {std::min(r.x, r.x + r.w), std::min(r.y, r.y + r.h), std::fabs(r.w), std::fabs(r.h)};
}

bool is_skipped(const RenderOptions& o, std::uint64_t id) {
    return std::find(o.skip.begin(), o.skip.end(), id) != o.skip.end();
}

// The shift is by whole pixels, so nearest sampling copies each source pixel unchanged and nothing
// is softened.
void draw_at(Pixmap& target, const Pixmap& source, std::int64_t x, std::int64_t y, float opacity) {
    draw_pixmap(target, source, Affine::translate(double(x), double(y)), opacity, Filter::Nearest,
                Composite::SourceOver);
}

RgbaImage to_rgba(const Pixmap& pixmap) {
    auto img = raster::pixmap_to_rgba(pixmap);
    return img ? std::move(*img) : RgbaImage{};
}

}  // namespace

std::optional<Rect> backdrop_source_rect(const Object& object) {
    if (object.hidden) return std::nullopt;
    if (const auto* m = std::get_if<MagnifyObj>(&object.kind)) {
        const float zoom = std::max(m->zoom, 1.0f);  // NaN counts as 1 too
        const Rect r = normalized(m->rect);
        // `std::max` lets a NaN zoom through because NaN < 1 is false, so the comparison here is
        // what turns it into 1.
        const float w = r.w / (zoom >= 1.0f ? zoom : 1.0f), h = r.h / (zoom >= 1.0f ? zoom : 1.0f);
        const float cx = r.x + r.w / 2, cy = r.y + r.h / 2;
        // The sampled area shrinks about the centre as the zoom grows: a 100 × 60 lens at zoom 2
        // reads 50 × 30, or 54 × 34 with the 2 pixels a side that bicubic sampling needs at the
        // edge.
        return Rect{cx - w / 2 - 2, cy - h / 2 - 2, w + 4, h + 4};
    }
    if (const auto* b = std::get_if<BlurObj>(&object.kind)) {
        const Rect r = normalized(b->rect);
        // These modes take no margin: a solid blur is filled without reading the backdrop, and
        // pixelation works on the rectangle itself.
        if (std::holds_alternative<PixelateBlur>(b->mode) ||
            std::holds_alternative<SolidBlur>(b->mode))
            return r;
        // Repeats the formula of `blur_sigma` in regions.cpp, and the two must change together.
        // Intensity 50 gives σ = 13 and a margin of 41 pixels; a smaller margin would let the cut
        // edge of the patch show in the blur.
        const float t = clamp_nan(b->intensity / 100.0f, 0.01f, 1.0f);
        const float sigma = 24 * t + 1;
        const float m = 3 * sigma + 2;
        return Rect{r.x - m, r.y - m, r.w + 2 * m, r.h + 2 * m};
    }
    return std::nullopt;
}

namespace {

// Text overflowing its box is drawn, but culling and the editor's dirty
// regions go by the visual bounds. So the text kinds never draw outside
// them, on either path: a tile then shows what the whole render shows, and
// nothing is left behind when the object moves. (The layer path is confined
// by its own rectangle.)
bool may_overflow(const Object& object) {
    return std::holds_alternative<TextObj>(object.kind) ||
           std::holds_alternative<CalloutObj>(object.kind);
}

// Cuts the allowed part out of the target with its present pixels, draws the object on that copy
// and puts it back, so anything beyond the visual bounds is lost with the copy's edge.
void draw_confined(Pixmap& target, std::int32_t ox, std::int32_t oy, const Object& object,
                   const BackdropPatch* backdrop, std::size_t index) {
    const WideBox whole{ox, oy, ox + std::int64_t{target.width()},
                        oy + std::int64_t{target.height()}};
    const WideBox vis = WideBox::of(IRect::from_rect(object.visual_bounds())).intersect(whole);
    if (vis.empty()) return;
    // The bounds cover the whole target, so nothing can overflow and the copy is spared.
    if (vis.left == whole.left && vis.top == whole.top && vis.right == whole.right &&
        vis.bottom == whole.bottom) {
        draw_kind(target, ox, oy, object, backdrop, index);
        return;
    }
    auto part = raster::crop_pixmap(
        target, static_cast<std::int32_t>(vis.left - ox), static_cast<std::int32_t>(vis.top - oy),
        static_cast<std::uint32_t>(vis.width()), static_cast<std::uint32_t>(vis.height()));
    if (!part) return;
    draw_kind(*part, static_cast<std::int32_t>(vis.left), static_cast<std::int32_t>(vis.top),
              object, backdrop, index);
    // The part already contains the old pixels under the object, so it replaces them; blending it
    // over them would count translucent pixels twice.
    draw_pixmap(target, *part, Affine::translate(double(vis.left - ox), double(vis.top - oy)), 1,
                Filter::Nearest, Composite::Source);
}

}  // namespace

void draw_object(Pixmap& target, std::int32_t ox, std::int32_t oy, const Object& object,
                 const BackdropPatch* backdrop, std::size_t index) {
    // A NaN opacity fails this comparison and takes the layer path, where it is clamped.
    if (object.opacity >= 0.999f && !object.shadow) {
        if (may_overflow(object))
            draw_confined(target, ox, oy, object, backdrop, index);
        else
            draw_kind(target, ox, oy, object, backdrop, index);
        return;
    }
    // The layer starts as the target's area, grows by what the shadow can bring in from outside,
    // and is then cut to the object's visual bounds.
    WideBox layer{ox, oy, ox + std::int64_t{target.width()}, oy + std::int64_t{target.height()}};
    const Shadow* shadow = object.shadow ? &*object.shadow : nullptr;
    if (shadow) {
        const std::int64_t t = saturate_ceil<std::int32_t>(3 * shadow->blur);
        const std::int64_t grow = std::max<std::int64_t>(t + 2, 0);
        layer.left -= grow, layer.top -= grow, layer.right += grow, layer.bottom += grow;
        const std::int64_t dx_pos = saturate_ceil<std::int32_t>(std::fmax(shadow->offset_x, 0.0f));
        const std::int64_t dy_pos = saturate_ceil<std::int32_t>(std::fmax(shadow->offset_y, 0.0f));
        const std::int64_t dx_abs = saturate_ceil<std::int32_t>(std::fabs(shadow->offset_x));
        const std::int64_t dy_abs = saturate_ceil<std::int32_t>(std::fabs(shadow->offset_y));
        // A shadow moved right comes from pixels further left, so the layer grows against the
        // offset: +10 moves the left edge out by 10, while -10 moves the right edge out by 10.
        layer.left -= dx_pos, layer.right += dx_abs - dx_pos;
        layer.top -= dy_pos, layer.bottom += dy_abs - dy_pos;
    }
    layer = layer.intersect(WideBox::of(IRect::from_rect(object.visual_bounds())));
    if (layer.empty()) return;
    std::optional<Pixmap> pm = make_pixmap(layer.width(), layer.height());
    if (!pm) {
        // A redaction must never vanish: without its layer it is drawn
        // straight, without opacity or shadow.
        if (std::holds_alternative<BlurObj>(object.kind))
            draw_kind(target, ox, oy, object, backdrop, index);
        return;
    }
    const auto lx = static_cast<std::int32_t>(layer.left),
               ly = static_cast<std::int32_t>(layer.top);
    // Drawn at full strength here and faded only when the layer is blended, so overlapping parts
    // of one object do not show through each other.
    draw_kind(*pm, lx, ly, object, backdrop, index);
    const float opacity = clamp_nan(object.opacity, 0.0f, 1.0f);

    if (shadow) {
        // Room for the blurred shadow to spread: a blur of 4 gives b = 8, so the padded pixmap has
        // 8 + 2 spare pixels on each side. If it can't be made, the object is drawn without its
        // shadow.
        const std::int64_t b =
            std::max<std::int64_t>(saturate_ceil<std::int32_t>(2 * shadow->blur), 0);
        std::optional<Pixmap> padded =
            make_pixmap(layer.width() + 2 * b + 4, layer.height() + 2 * b + 4);
        if (padded) {
            const Color c = shadow->color;
            for (std::uint32_t y = 0; y < pm->height(); ++y) {
                const std::uint32_t* src = pm->row(y);
                std::uint32_t* dst = padded->row(static_cast<std::uint32_t>(y + b + 2)) + (b + 2);
                for (std::uint32_t x = 0; x < pm->width(); ++x) {
                    // The shadow takes the object's alpha and the shadow's colour, premultiplied.
                    // Alpha 128 with c.a = 100 gives 50, and a channel of 200 is then stored as 50
                    // · 200 / 255 = 39.
                    const std::uint32_t a = (src[x] >> 24) * c.a / 255;
                    if (a == 0) continue;
                    dst[x] = Pixmap::pack({static_cast<std::uint8_t>(a * c.r / 255),
                                           static_cast<std::uint8_t>(a * c.g / 255),
                                           static_cast<std::uint8_t>(a * c.b / 255),
                                           static_cast<std::uint8_t>(a)});
                }
            }
            raster::blur_rgba_premul(*padded, shadow->blur / 2);
            // Taking off b + 2 undoes the padding, so the shadow sits at exactly its offset from
            // the object.
            draw_at(target, *padded,
                    layer.left - ox + saturate_round<std::int32_t>(shadow->offset_x) - b - 2,
                    layer.top - oy + saturate_round<std::int32_t>(shadow->offset_y) - b - 2,
                    opacity);
        }
    }
    // The object goes on after its shadow, which it would otherwise lie beneath.
    draw_at(target, *pm, layer.left - ox, layer.top - oy, opacity);
}

Pixmap render_upto(const Document& document, const IRect& region, std::size_t upto,
                   const RenderOptions& options) {
    std::optional<Pixmap> made =
        make_pixmap(std::max<std::uint32_t>(region.w, 1), std::max<std::uint32_t>(region.h, 1));
    if (!made) return Pixmap{};
    Pixmap out = std::move(*made);
    const Pixmap& base = document.base.pixmap();
    draw_pixmap(out, base, Affine::translate(-double(region.x), -double(region.y)), 1,
                Filter::Nearest, Composite::Source);
    // Zero objects is also where the recursion for backdrops ends, since each call passes the
    // index of the object being drawn.
    if (upto == 0 || options.base_only) return out;

    const WideBox reg = WideBox::of(region);
    const std::int64_t W = document.base.width(), H = document.base.height();
    bool spotlights_done = false;
    const std::size_t n = std::min(upto, document.objects.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Object& object = document.objects[i];
        if (object.hidden || is_skipped(options, object.id)) continue;
        if (std::holds_alternative<SpotlightObj>(object.kind)) {
            // The first visible spotlight stands for all of them. Passing i makes the blur's
            // source hold just the objects beneath it.
            if (!spotlights_done) apply_spotlights(document, out, region, i, options);
            spotlights_done = true;
            continue;
        }
        if (WideBox::of(IRect::from_rect(object.visual_bounds())).intersect(reg).empty()) continue;

        std::optional<Pixmap> backdrop_pixmap;
        BackdropPatch patch;
        if (const auto src = backdrop_source_rect(object)) {
            WideBox s = WideBox::of(IRect::from_rect(*src));
            // Keeps a huge or far-off sampling rectangle to the image and 64 pixels around it.
            s = s.intersect({-64, -64, W + 64, H + 64});
            if (!s.empty()) {
                const bool inside = s.left >= reg.left && s.top >= reg.top &&
                                    s.right <= reg.right && s.bottom <= reg.bottom;
                // `out` holds exactly the objects below this one at this moment, so the patch can
                // be cut from it. The cut must come before the object is drawn, or it would sample
                // itself.
                if (inside) {
                    auto cut =
                        raster::crop_pixmap(out, static_cast<std::int32_t>(s.left - reg.left),
                                            static_cast<std::int32_t>(s.top - reg.top),
                                            static_cast<std::uint32_t>(s.width()),
                                            static_cast<std::uint32_t>(s.height()));
                    if (cut) backdrop_pixmap = std::move(*cut);
                } else {
                    const IRect r{static_cast<std::int32_t>(s.left),
                                  static_cast<std::int32_t>(s.top),
                                  static_cast<std::uint32_t>(s.width()),
                                  static_cast<std::uint32_t>(s.height())};
                    // An area over the budget leaves the backdrop absent, and the drawing code
                    // then gets a null pointer.
                    if (limits::fits_pixel_budget(r.w, r.h))
                        backdrop_pixmap = render_upto(document, r, i, options);
                }
                // The patch points into `backdrop_pixmap`, which lives until the end of this loop
                // pass and so outlasts the draw below.
                if (backdrop_pixmap)
                    patch = {&*backdrop_pixmap, static_cast<std::int32_t>(s.left),
                             static_cast<std::int32_t>(s.top)};
            }
        }
        const BackdropPatch* backdrop = backdrop_pixmap ? &patch : nullptr;

        if (options.editing && *options.editing == object.id) {
            // The text is cleared in a clone because the document is read-only here.
            Object copy = object.clone();
            if (auto* t = std::get_if<TextObj>(&copy.kind)) t->text.clear();
            if (auto* c = std::get_if<CalloutObj>(&copy.kind)) c->text.clear();
            draw_object(out, region.x, region.y, copy, backdrop, i);
            continue;
        }
        draw_object(out, region.x, region.y, object, backdrop, i);
    }
    return out;
}

namespace {

Pixmap render_whole(const Document& document) {
    const IRect all{0, 0, document.base.width(), document.base.height()};
    return render_upto(document, all, document.objects.size());
}

}  // namespace

RgbaImage flatten(const Document& document) {
    Pixmap pm = render_whole(document);
    // Each effect works on the result of the one before it, so their order in the document changes
    // the image.
    for (const Effect& effect : document.effects)
        pm = apply_effect(std::move(pm), effect, document.meta).pixmap;
    return to_rgba(pm);
}

RgbaImage flatten_without_effects(const Document& document) {
    return to_rgba(render_whole(document));
}

RgbaImage thumbnail(const Document& document, std::uint32_t max_side) {
    return resample::reduce_to_fit(flatten(document), max_side);
}

}  // namespace qy::core::render
