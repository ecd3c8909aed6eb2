/*
 * Draws one document object onto a target pixmap. draw_kind first offers the object to
 * draw_region_kind; if that declines, it builds one affine from document to target coordinates and
 * visits the kind's variant to reach the matching draw function. Those functions take geometry
 * from paths, text from the layout code and pictures from stamps or the object, then paint through
 * that affine. Later painting lands on earlier painting, so the order of calls inside each
 * function is the stacking order. No state is kept between calls.
 */
#include "core/render/draw.hpp"

#include "core/basics/numeric.hpp"
#include "core/render/paths.hpp"
#include "core/render/regions.hpp"
#include "core/render/stamps.hpp"
#include "core/render/text.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

// [SECTION] Strokes and transforms
// [SECTION] Lines: arrows, pens, highlighters
// [SECTION] Framed kinds: shapes, text boxes, callouts
// [SECTION] Pictures: stamps and images
// [SECTION] Step badges
// [SECTION] Dispatch

namespace qy::core::render {

// [SECTION] Strokes and transforms

StrokeStyle outline_stroke(DashStyle dash, LineCap cap, float width) {
    StrokeStyle s;
    // NaN needs its own test, because std::max(NaN, 0.1f) returns its first argument and would
    // pass the NaN on.
    s.width = std::isnan(width) ? 0.1f : std::max(width, 0.1f);
    s.miter_limit = 4;
    s.join = LineJoin::Round;
    // The two dotted patterns override the caller's cap with round ends; other dash styles keep
    // the cap they were given.
    s.cap = dash == DashStyle::Dot || dash == DashStyle::DashDot ? LineCap::Round : cap;
    // A pattern the rasteriser could not follow (non-finite or all zero,
    // from an absurd width) draws the line solid.
    std::vector<float> intervals = dash_intervals(dash, width);
    float sum = 0;
    bool usable = true;
    for (float v : intervals) {
        usable = usable && std::isfinite(v) && v >= 0;
        sum += v;
    }
    // The sum is checked as well as the entries, since finite lengths can still add up to
    // infinity. An empty list sums to 0 and so leaves the dash empty, which is a solid line.
    if (usable && std::isfinite(sum) && sum > 0) s.dash = std::move(intervals);
    return s;
}

namespace {

// Document coordinates to target pixels, turned about the centre of the
// kind's bounds for the kinds that draw their rotation.
Affine object_transform(std::int32_t ox, std::int32_t oy, const Object& object) {
    // The offsets are widened to double before negation, because negating the lowest int32 value
    // would overflow.
    const Affine t0 = Affine::translate(-double(ox), -double(oy));
    if (object.rotation == 0 || !object.kind.honours_rotation()) return t0;
    const Rect b = object.kind.bounds();
    // The turn happens in document coordinates and the shift to the target comes after, so the
    // centre needs no offset. Bounds at (10, 20) sized 100 by 40 turn about (60, 40).
    return Affine::rotate_about(object.rotation, double(b.x) + double(b.w) / 2,
                                double(b.y) + double(b.h) / 2)
        .then(t0);
}

// Gives a rect dragged leftwards or upwards a positive size over the same area: x 10 with width -4
// becomes x 6 with width 4. A NaN size leaves the corner where it was and stays NaN, so callers
// still have to reject it.
Rect normalized(const Rect& r) {
    const float xe = r.x + r.w, ye = r.y + r.h;
    return {std::isnan(xe) ? r.x : std::min(r.x, xe), std::isnan(ye) ? r.y : std::min(r.y, ye),
            std::fabs(r.w), std::fabs(r.h)};
}

// An absent path draws nothing, which lets callers pass a path builder's optional result straight
// in.
void fill(Pixmap& target, const std::optional<Path>& path, const RasterPaint& paint,
          const Affine& t, Composite composite = Composite::SourceOver) {
    if (path) fill_path(target, *path, paint, {t, composite, nullptr});
}

void stroke(Pixmap& target, const std::optional<Path>& path, Color color, const StrokeStyle& style,
            const Affine& t, Composite composite = Composite::SourceOver) {
    if (path) stroke_path(target, *path, solid_paint(color), style, {t, composite, nullptr});
}

// Unlike outline_stroke, this sets no minimum width and no dash, so callers clamp the width first.
StrokeStyle plain_stroke(float width, LineCap cap) {
    StrokeStyle s;
    s.width = width;
    s.cap = cap;
    s.join = LineJoin::Round;
    s.miter_limit = 4;
    return s;
}

// [SECTION] Lines: arrows, pens, highlighters

void draw_arrow(Pixmap& target, const ArrowObj& a, const Affine& t, std::uint32_t seed) {
    const auto geo = paths::arrow_geometry(a, seed);
    const Color color = a.stroke.color;
    const float w = a.stroke.width;
    if (geo.shaft) {
        const StrokeStyle shaft = outline_stroke(a.stroke.dash, LineCap::Round, w);
        stroke(target, geo.shaft, color, shaft, t);
        if (a.style == LineStyle::Sketch) {
            // A second, thinner pass slightly offset: the hand-drawn double line.
            StrokeStyle second = shaft;
            second.width = 0.6f * shaft.width;
            // The offset comes before t, so it is in document units and turns with the arrow. A
            // shaft of width 5 gets a second line of width 3, shifted by (0.6, 0.4). The second
            // style is a copy, so it keeps the dash lengths of the full-width shaft.
            stroke(target, geo.shaft, color, second, Affine::translate(0.6, 0.4).then(t));
        }
    }
    const RasterPaint paint = solid_paint(color);
    fill(target, geo.tapered_shaft, paint, t);
    fill(target, geo.filled_heads, paint, t);
    // Stroked heads never go below width 1, although the shaft may go down to 0.1: a 0.5 wide
    // arrow has a 0.5 shaft and heads stroked at 1.
    const float head_w = std::isnan(w) ? 1.0f : std::max(w, 1.0f);
    stroke(target, geo.stroked_heads, color, plain_stroke(head_w, LineCap::Round), t);
}

void draw_pen(Pixmap& target, const PenObj& pen, const Affine& t) {
    // The flag only decides whether the points pass through simplify_polyline first; smooth_path
    // builds the curve either way.
    const auto path = pen.smooth ? paths::smooth_path(pen.points)
                                 : paths::smooth_path(simplify_polyline(pen.points, 0));
    stroke(target, path, pen.stroke.color,
           outline_stroke(pen.stroke.dash, LineCap::Round, pen.stroke.width), t);
}

void draw_highlighter(Pixmap& target, const HighlighterObj& h, const Affine& t) {
    if (h.points.empty()) return;
    // Multiply darkens what lies beneath and never covers it.
    const RasterPaint paint = solid_paint(h.color);
    switch (h.mode) {
        case HighlightMode::Rectangle: {
            const Rect r = h.rect();
            Path p;
            // The small minimum gives a flat rectangle some area to fill. A NaN side passes
            // through std::max unchanged and is stopped by the is_finite test.
            p.add_rect({r.x, r.y, std::max(r.w, 0.01f), std::max(r.h, 0.01f)});
            if (p.is_finite()) fill_path(target, p, paint, {t, Composite::Multiply, nullptr});
            return;
        }
        case HighlightMode::Freehand:
        case HighlightMode::Line: {
            // Square caps run half the width past each end, so a 20 wide line reaches 10 units
            // beyond its end points.
            const float w = std::isnan(h.width) ? 1.0f : std::max(h.width, 1.0f);
            stroke(target, paths::smooth_path(h.points), h.color, plain_stroke(w, LineCap::Square),
                   t, Composite::Multiply);
            return;
        }
    }
}

// [SECTION] Framed kinds: shapes, text boxes, callouts

void draw_shape(Pixmap& target, const ShapeObj& s, const Affine& t) {
    const Rect r = normalized(s.rect);
    const auto path = paths::shape_path(s.shape, r, s.corner_radius);
    if (!path) return;
    // The fill goes first because the stroke is centred on the outline: a border of width 4 covers
    // the outer 2 units of the fill.
    if (s.fill) fill(target, path, s.fill->to_raster_paint(r, 1), t);
    // The width test has to stand here, since outline_stroke would raise 0 to 0.1 and show a
    // hairline.
    if (s.stroke && s.stroke->width > 0)
        stroke(target, path, s.stroke->color,
               outline_stroke(s.stroke->dash, LineCap::Butt, s.stroke->width), t);
}

void draw_text_box(Pixmap& target, const TextObj& box, const Affine& t) {
    const Rect r = normalized(box.rect);
    const auto outline = paths::rounded_rect_path(r, box.corner_radius);
    if (box.background) fill(target, outline, box.background->to_raster_paint(r, 1), t);
    // Unlike a shape's, a border of width 0 still shows, as a hairline.
    if (box.border)
        stroke(target, outline, box.border->color,
               outline_stroke(box.border->dash, LineCap::Butt, box.border->width), t);
    const float p = box.padding;
    // Padding comes off both sides, so width 100 with padding 8 leaves 84. With padding 60 the
    // result would be -20 and is held at 1, which keeps the wrap width positive.
    const Rect inner{r.x + p, r.y + p, std::max(r.w - 2 * p, 1.0f), std::max(r.h - 2 * p, 1.0f)};
    draw_text_block(target, t, inner, box.text, box.style);
}

// True when painting with this fill can show: a solid colour with alpha above 0, or a gradient
// with at least one such stop. An absent fill counts as invisible.
bool fill_visible(const std::optional<Paint>& fill) {
    if (!fill) return false;
    const auto any_stop = [](const std::vector<GradientStop>& stops) {
        return std::any_of(stops.begin(), stops.end(),
                           [](const GradientStop& s) { return s.color.a > 0; });
    };
    if (const auto* s = std::get_if<SolidPaint>(&*fill)) return s->color.a > 0;
    if (const auto* l = std::get_if<LinearPaint>(&*fill)) return any_stop(l->stops);
    if (const auto* g = std::get_if<RadialPaint>(&*fill)) return any_stop(g->stops);
    return false;
}

void draw_callout(Pixmap& target, const CalloutObj& c, const Affine& t) {
    const Rect r = normalized(c.rect);
    const auto shape = paths::callout_path(c.shape, r, c.tails, c.tail_width, c.corner_radius);
    const auto& outlines = shape.outlines;
    // A fully clear fill could not hide the inner half of the doubled strokes, so that case takes
    // the ordinary strokes further down.
    const bool visible = fill_visible(c.fill);
    const float w = c.stroke ? c.stroke->width : 0;

    // Strokes of double width under the fill leave one outline of width w
    // around the union of bubble and tails, with no seams inside it.
    const bool outer = c.stroke && w > 0 && outlines.size() >= 2 && visible;
    if (outer) {
        // For w = 3 the stroke is 6 wide, 3 on each side of the outline, and the fill then covers
        // the inner 3. Every outline must be stroked before the first is filled, or a later stroke
        // would cut across an earlier fill.
        const StrokeStyle wide = outline_stroke(c.stroke->dash, LineCap::Round, 2 * w);
        for (const Path& p : outlines)
            stroke_path(target, p, solid_paint(c.stroke->color), wide, {t});
    }
    if (c.fill) {
        const RasterPaint paint = c.fill->to_raster_paint(r, 1);
        for (const Path& p : outlines) fill_path(target, p, paint, {t});
    }
    if (c.stroke) {
        const StrokeStyle style = outline_stroke(c.stroke->dash, LineCap::Round, w);
        // Ordinary strokes go over the fill, centred on each outline, and are skipped when the
        // doubled ones have already drawn the border.
        if (!outer && w > 0)
            for (const Path& p : outlines)
                stroke_path(target, p, solid_paint(c.stroke->color), style, {t});
        // The underline has no width test, so a stroke of width 0 still draws it at the 0.1
        // minimum.
        stroke(target, shape.underline, c.stroke->color, style, t);
    } else {
        // Without a stroke the underline takes the text colour at width 2, so it remains drawn.
        stroke(target, shape.underline, c.text_style.color,
               outline_stroke(DashStyle::Solid, LineCap::Round, 2), t);
    }
    draw_text_block(target, t, callout_text_area(c), c.text, c.text_style);
}

// [SECTION] Pictures: stamps and images

// Every pixel in the tint's colour, keeping the pixel's own alpha.
Pixmap tinted(const Pixmap& source, Color tint) {
    // Works on a copy, because the source may be a shared cached pixmap or the object's own image.
    Pixmap out = source;
    std::uint32_t* w = out.words();
    const std::size_t n = std::size_t{out.width()} * out.height();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t a = w[i] >> 24;
        // Pixels are premultiplied, so each channel is the tint scaled by the pixel's alpha: alpha
        // 128 with tint red 200 gives 25600 / 255, cut to 100. The source's colours are dropped
        // and the tint's own alpha is not used.
        w[i] = Pixmap::pack({std::uint8_t(a * tint.r / 255), std::uint8_t(a * tint.g / 255),
                             std::uint8_t(a * tint.b / 255), std::uint8_t(a)});
    }
    return out;
}

void draw_stamp(Pixmap& target, const StampObj& s, const Affine& t) {
    const float aw = std::fabs(s.rect.w), ah = std::fabs(s.rect.h);
    // Written as negated comparisons so that a NaN side also returns here.
    if (!(aw >= 1) || !(ah >= 1)) return;
    const std::uint32_t pw = std::max(saturate_round<std::uint32_t>(aw), 1u);
    const std::uint32_t ph = std::max(saturate_round<std::uint32_t>(ah), 1u);

    std::optional<Pixmap> owned;
    std::shared_ptr<const Pixmap> cached;
    // A plain view of whichever pixmap is drawn. It points into owned, cached or the object's
    // image, so both holders must outlive the draw_pixmap call.
    const Pixmap* source = nullptr;
    if (const auto* b = std::get_if<BuiltinStamp>(&s.source)) {
        cached = stamps::render_builtin(b->id, pw, ph);
        source = cached.get();
    } else if (const auto* svg = std::get_if<SvgStamp>(&s.source)) {
        owned = stamps::render_svg(svg->svg, pw, ph);
    } else if (const auto* img = std::get_if<ImageStamp>(&s.source)) {
        source = &img->image.pixmap();
    } else if (const auto* emoji = std::get_if<EmojiStamp>(&s.source)) {
        TextStyle style;
        // The font size follows the height, 40 for a 50 pixel stamp; the label's actual size is
        // then stretched to the rect below.
        style.font.size = 0.8f * static_cast<float>(ph);
        owned = text::render_label(emoji->text, style);
    }
    if (owned) source = &*owned;
    if (!source) return;
    if (s.tint) {
        // tinted finishes its new pixmap before the assignment replaces owned, so source may point
        // into owned while it is being read. The pointer is then set to the new pixmap.
        owned = tinted(*source, *s.tint);
        source = &*owned;
    }
    const Rect r = normalized(s.rect);
    // Scales from the pixmap's real size to the unrounded rect, each axis on its own. A width of
    // 10.4 is rendered at 10 pixels and drawn at scale 1.04, so rounding does not alter the drawn
    // size.
    const Affine m = Affine::scale(double(aw) / source->width(), double(ah) / source->height())
                         .then(Affine::translate(r.x, r.y))
                         .then(t);
    draw_pixmap(target, *source, m, 1, Filter::Bicubic);
}

void draw_image(Pixmap& target, const ImageObj& img, const Affine& t, float rotation) {
    const Rect r = normalized(img.rect);
    if (!(r.w >= 0.5f) || !(r.h >= 0.5f)) return;
    const Pixmap& pm = img.image.pixmap();
    const double iw = pm.width(), ih = pm.height();
    const double sx = r.w / iw, sy = r.h / ih;
    Affine m;
    // Mirroring alone would put the picture at negative coordinates; the shift by its height
    // brings it back. For height 100, y = 0 maps to 100 and 100 to 0. Flips come before scaling,
    // so the shift is in source pixels.
    if (img.flip_v) m = m.then(Affine::scale(1, -1)).then(Affine::translate(0, ih));
    if (img.flip_h) m = m.then(Affine::scale(-1, 1)).then(Affine::translate(iw, 0));
    m = m.then(Affine::scale(sx, sy)).then(Affine::translate(r.x, r.y)).then(t);

    std::optional<Mask> clip;
    if (img.corner_radius > 0.5f) {
        if (const auto rounded = paths::rounded_rect_path(r, img.corner_radius)) {
            // The mask has the target's size, as draw_pixmap requires, and the rounded path goes
            // through t so that it turns with the image. If the mask cannot be created, the image
            // is drawn with square corners.
            if (auto mask = Mask::create(target.width(), target.height())) {
                fill_mask(*mask, *rounded, t);
                clip = std::move(*mask);
            }
        }
    }
    // At its natural size and unturned, an image is copied pixel for pixel.
    const bool natural = std::fabs(sx - 1) < 0.001 && std::fabs(sy - 1) < 0.001 && rotation == 0;
    // Nearest also applies at a fractional position, where bicubic would blend neighbouring
    // pixels. The tolerance lets a 1000 pixel image in a 1000.5 wide rect count as natural size.
    draw_pixmap(target, pm, m, 1, natural ? Filter::Nearest : Filter::Bicubic,
                Composite::SourceOver, clip ? &*clip : nullptr);

    // The border is stroked after the image and without the clip, so the outer half of its width
    // is not cut off by the rounded mask.
    if (img.border) {
        Path outline;
        paths::push_rounded_rect(outline, r, img.corner_radius);
        if (!outline.empty())
            stroke_path(target, outline, solid_paint(img.border->color),
                        outline_stroke(img.border->dash, LineCap::Butt, img.border->width), {t});
    }
}

// [SECTION] Step badges

void draw_step(Pixmap& target, const StepObj& step, const Affine& t) {
    const float cx = step.center.x, cy = step.center.y, s = step.size;
    const auto path = paths::step_path(step.shape, cx, cy, s);
    if (!path) return;
    fill(target, path, step.fill.to_raster_paint({cx - s / 2, cy - s / 2, s, s}, 1), t);
    if (step.stroke && step.stroke->width > 0)
        stroke(target, path, step.stroke->color,
               outline_stroke(step.stroke->dash, LineCap::Butt, step.stroke->width), t);

    const std::string label = format_capped(step.sequence, step.value, k_step_label_max_chars);
    TextStyle style;
    style.font.family = step.font_family ? *step.font_family : "Inter";
    style.font.bold = true;
    style.color = step.text_color;
    float f = 0.52f * s;
    style.font.size = f;
    auto l = text::layout(label, style);
    // One proportional shrink fits a wide label: for s = 100 the font starts at 52, and a label
    // 104 wide gives 52 · 78 / 104 = 39. The text is laid out again because the placement below
    // reads the new measurements.
    if (l->width > 0.78f * s) {
        f = f * 0.78f * s / l->width;
        style.font.size = f;
        l = text::layout(label, style);
    }
    // Puts the middle of the capital height (0.72·f) on the badge's centre.
    const float x = cx - l->width / 2;
    float b = l->lines.empty() ? (l->height + 0.8f * f) / 2
                               : l->lines[0].top + (l->lines[0].height + 0.8f * f) / 2;
    b = std::min(b, l->height);
    const float y = cy + 0.36f * f - b;
    text::draw_layout(target, *l, t, step.text_color, std::nullopt, x, y, 1);
}

}  // namespace

// [SECTION] Dispatch

void draw_kind(Pixmap& target, std::int32_t ox, std::int32_t oy, const Object& object,
               const BackdropPatch* backdrop, std::size_t index) {
    // A true result means the object has been dealt with, so nothing more is drawn for it.
    if (draw_region_kind(target, ox, oy, object, backdrop)) return;
    const Affine t = object_transform(ox, oy, object);
    // One overload per kind and no catch-all: a new kind that nobody draws
    // does not compile.
    struct Draw {
        Pixmap& target;
        const Object& object;
        const Affine& t;
        std::size_t index;
        void operator()(const ArrowObj& kind) const {
            // The wobble follows the arrow's place in the z-order too.
            const auto seed = static_cast<std::uint32_t>(index) +
                              static_cast<std::uint32_t>(object.id & 0xFFFFFFFFu);
            // The seed is the index plus the low 32 bits of the id, in unsigned arithmetic that
            // wraps. Redrawing an arrow at the same index therefore repeats its seed.
            draw_arrow(target, kind, t, seed);
        }
        void operator()(const ShapeObj& kind) const { draw_shape(target, kind, t); }
        void operator()(const TextObj& kind) const { draw_text_box(target, kind, t); }
        void operator()(const CalloutObj& kind) const { draw_callout(target, kind, t); }
        void operator()(const StampObj& kind) const { draw_stamp(target, kind, t); }
        void operator()(const ImageObj& kind) const {
            // The angle is passed separately because draw_image chooses its filter by it and
            // cannot read it from the affine directly.
            draw_image(target, kind, t, object.rotation);
        }
        void operator()(const PenObj& kind) const { draw_pen(target, kind, t); }
        void operator()(const HighlighterObj& kind) const { draw_highlighter(target, kind, t); }
        void operator()(const StepObj& kind) const { draw_step(target, kind, t); }
        // The region kinds, drawn by draw_region_kind above.
        void operator()(const BlurObj&) const {}
        void operator()(const MagnifyObj&) const {}
        void operator()(const SpotlightObj&) const {}
        void operator()(const SimplifyObj&) const {}
    };
    std::visit(Draw{target, object, t, index}, object.kind.base());
}

void draw_text_block(Pixmap& target, const Affine& transform, const Rect& rect,
                     std::string_view text, const TextStyle& style) {
    if (text.empty()) return;
    // The rect's width is the wrap width; its height only affects the vertical placement below.
    const auto l = text::layout(text, style, rect.w);
    float y = rect.y;
    switch (style.valign) {
        case VAlign::Top:
            break;
        case VAlign::Middle:
            // Text taller than the rect overflows evenly: a 60 high layout in a 40 high rect
            // starts 10 above it. Bottom alignment would put all 20 above. Nothing here clips it.
            y = rect.y + (rect.h - l->height) / 2;
            break;
        case VAlign::Bottom:
            y = rect.y + rect.h - l->height;
            break;
    }
    text::draw_layout(target, *l, transform, style.color, style.outline, rect.x, y, 1);
}

// Shrinks the bubble's rect to an area suited to its shape, then applies the padding. Tails play
// no part in it.
Rect callout_text_area(const CalloutObj& callout) {
    const Rect r = normalized(callout.rect);
    const float x = r.x, y = r.y, w = r.w, h = r.h;
    Rect a = r;
    switch (callout.shape) {
        case CalloutShape::Cloud:
        case CalloutShape::Thought:
            // Centres the reduced box: a 200 by 100 bubble gives 132 by 62, inset by 34 at the
            // sides and 19 above and below.
            a = {x + (w - 0.66f * w) / 2, y + (h - 0.62f * h) / 2, 0.66f * w, 0.62f * h};
            break;
        case CalloutShape::Ellipse:
            a = {x + (w - 0.72f * w) / 2, y + (h - 0.72f * h) / 2, 0.72f * w, 0.72f * h};
            break;
        case CalloutShape::Pill:
            // The inset follows the height, since that sets how round the ends are: a 40 high pill
            // loses 12 on each side. The width is held at 4 or more before padding.
            a = {x + 0.3f * h, y, std::max(w - 0.6f * h, 4.0f), h};
            break;
        case CalloutShape::RoundedRectangle:
        case CalloutShape::Rectangle:
        case CalloutShape::ArrowBox:
        case CalloutShape::Underline:
            break;
    }
    const float p = callout.padding;
    // Padding larger than the area leaves a size of 1, not a negative one, though the corner still
    // moves in by the full padding.
    return {a.x + p, a.y + p, std::max(a.w - 2 * p, 1.0f), std::max(a.h - 2 * p, 1.0f)};
}

}  // namespace qy::core::render
