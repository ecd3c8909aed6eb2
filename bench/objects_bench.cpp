// Drawing annotation objects: a 4K document with 200 mixed objects flattened
// through the render pipeline, against the same figures drawn with cairo
// directly (the rasteriser alone), and the editor's per-edit cost of
// re-rendering one 1024 × 1024 dirty tile of that document: through the
// whole pipeline, and through the tile renderer after one object in it moved.

#include "core/model/document.hpp"
#include "core/basics/raster.hpp"
#include "core/render/render.hpp"
#include "core/render/tiles.hpp"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <random>

namespace {

using namespace qy::core;
namespace render = qy::core::render;

// Times the flattening of one 4K document and the redrawing of one tile of it, with cairo drawing
// the same figures as the yardstick. make_document builds the 200 objects from a fixed seed, and
// document() keeps one primed instance that the benchmarks share read-only; the cached tile
// benchmark edits a copy of its own. flatten_cairo walks the same object list and relies on what
// make_document puts in it, such as solid fills and non-empty pens, so the two must change
// together.
constexpr std::uint32_t k_w = 3840, k_h = 2160;

// The divisors fit the gradients into a byte: x / 15 runs from 0 to 255 over 3840 columns and y /
// 9 from 0 to 239 over 2160 rows. The xor in blue changes from pixel to pixel, so the picture is
// not flat anywhere.
RgbaImage base_image() {
    RgbaImage img = QY_MUST(RgbaImage::create(k_w, k_h));
    for (std::uint32_t y = 0; y < k_h; ++y)
        for (std::uint32_t x = 0; x < k_w; ++x)
            img.set_pixel(
                x, y,
                {std::uint8_t(x / 15), std::uint8_t(y / 9), std::uint8_t((x ^ y) & 0xFF), 255});
    return img;
}

// 50 arrows, 50 shapes, 40 text boxes, 54 pens of 2000 points, 5 blurs and
// one spotlight, spread over the whole picture; the same every run.
Document make_document() {
    Document doc = Document::create(base_image());
    std::mt19937 rng(7);
    // Origins stop 300 px short of the right and bottom edges and sizes stay below 280, so the
    // figures placed with these ranges fit inside the picture.
    std::uniform_real_distribution<float> ux(0, k_w - 300), uy(0, k_h - 300), size(40, 280);
    const Color colours[] = {{230, 40, 40, 255}, {30, 120, 230, 255}, {20, 170, 80, 255}};
    // Objects are added in drawing order: the blurs come after the figures they cover, and the
    // spotlight comes last, over everything.
    const auto add = [&](ObjectKind kind) {
        Object o;
        o.kind = std::move(kind);
        doc.add_object(std::move(o));
    };
    for (int i = 0; i < 50; ++i) {
        ArrowObj a;
        a.start = {ux(rng), uy(rng)};
        // The end is at least 40 px right of and 20 px below the start, so an arrow never has zero
        // length; flatten_cairo divides by that length.
        a.end = {a.start.x + size(rng), a.start.y + size(rng) / 2};
        a.stroke = {colours[i % 3], 6, DashStyle::Solid};
        a.end_head = ArrowHead::Arrow;
        add(a);
    }
    for (int i = 0; i < 50; ++i) {
        ShapeObj s;
        s.shape = i % 2 ? ShapeKind::Ellipse : ShapeKind::Rectangle;
        s.rect = {ux(rng), uy(rng), size(rng), size(rng)};
        s.fill = Paint{SolidPaint{Color{255, 230, 120, 255}}};
        s.stroke = Stroke{colours[i % 3], 4, DashStyle::Solid};
        add(s);
    }
    for (int i = 0; i < 40; ++i) {
        TextObj t;
        t.rect = {ux(rng), uy(rng), 260, 80};
        t.text = "Step " + std::to_string(i) + ": click the Save button";
        t.background = Paint{SolidPaint{Color{255, 255, 255, 255}}};
        add(t);
    }
    for (int i = 0; i < 54; ++i) {
        PenObj p;
        const Point o{ux(rng), uy(rng)};
        for (int k = 0; k < 2000; ++k) {
            const float t = float(k) / 2000.0f;
            // Over 2000 points the sine turns through 40 radians, a little over six waves. With an
            // amplitude of 120 around o.y + 140 the points stay between o.y + 20 and o.y + 260,
            // and the index i shifts the phase so that the pens differ.
            p.points.push_back({o.x + 280 * t, o.y + 140 + 120 * std::sin(t * 40 + float(i))});
        }
        p.stroke = {colours[i % 3], 5, DashStyle::Solid};
        add(p);
    }
    for (int i = 0; i < 5; ++i) {
        BlurObj b;
        b.rect = {ux(rng), uy(rng), 300, 120};
        b.intensity = 50;
        add(b);
    }
    SpotlightObj s;
    s.rect = {1200, 600, 900, 500};
    s.dim = {0, 0, 0, 110};
    add(s);
    return doc;
}

const Document& document() {
    // Built on the first call and kept for the whole run, so whichever benchmark comes first pays
    // for the set-up before its timed loop starts.
    static const Document doc = [] {
        Document d = make_document();
        (void)d.base.pixmap();     // converted once per image, not per render
        (void)render::flatten(d);  // text layouts cached as in the editor
        return d;
    }();
    return doc;
}

void flatten_ours(benchmark::State& state) {
    const Document& doc = document();
    for (auto _ : state) benchmark::DoNotOptimize(render::flatten(doc));
}
// Wall time is reported, because the default CPU time covers the main thread alone and would miss
// work done on others.
BENCHMARK(flatten_ours)
    ->Name("flatten_200_objects_4k/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The pipeline's fixed cost on the same picture without any object: the
// output pixmap, the base copy and the conversion to straight RGBA.
void flatten_base_only(benchmark::State& state) {
    // This needs a document of its own, as the shared one has objects. Its pixmap is converted
    // before the loop, as document() does, so the two flatten rows differ only by the objects.
    Document doc = Document::create(base_image());
    (void)doc.base.pixmap();
    for (auto _ : state) benchmark::DoNotOptimize(render::flatten(doc));
}
BENCHMARK(flatten_base_only)
    ->Name("flatten_0_objects_4k/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same figures straight into one cairo surface: no culling, layers,
// backdrops or path building of ours. Blurs use the same kernel (cairo has
// none); text uses cairo's own toy text API.
void flatten_cairo(benchmark::State& state) {
    const Document& doc = document();
    const Pixmap& base = doc.base.pixmap();
    for (auto _ : state) {
        // cairo draws in place, so each pass needs a fresh copy of the base. The copy is timed,
        // since flatten has to produce a new picture as well.
        Pixmap out = base;
        // The surface wraps the pixmap's memory without owning it, so out must outlive the surface
        // and must not be reallocated while it is in use.
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            out.data(), CAIRO_FORMAT_ARGB32, int(k_w), int(k_h), int(out.stride()));
        cairo_t* cr = cairo_create(surface);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_select_font_face(cr, "Inter", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 24);
        const auto colour = [&](Color c) {
            cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
        };
        for (const Object& o : doc.objects) {
            if (const auto* a = std::get_if<ArrowObj>(&o.kind)) {
                const double dx = a->end.x - a->start.x, dy = a->end.y - a->start.y;
                const double len = std::hypot(dx, dy), ux = dx / len, uy = dy / len;
                // For the 6 px stroke the head is 3 · 6 + 4 = 22 px long and as wide. The shaft
                // stops 17.6 px short of the tip, so its round cap stays hidden under the head,
                // which begins 22 px back.
                const double head = 3 * a->stroke.width + 4;
                colour(a->stroke.color);
                cairo_set_line_width(cr, a->stroke.width);
                cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                cairo_move_to(cr, a->start.x, a->start.y);
                cairo_line_to(cr, a->end.x - 0.8 * head * ux, a->end.y - 0.8 * head * uy);
                cairo_stroke(cr);
                const double bx = a->end.x - head * ux, by = a->end.y - head * uy;
                cairo_move_to(cr, a->end.x, a->end.y);
                cairo_line_to(cr, bx - 0.5 * head * uy, by + 0.5 * head * ux);
                cairo_line_to(cr, bx + 0.5 * head * uy, by - 0.5 * head * ux);
                cairo_close_path(cr);
                cairo_fill(cr);
            } else if (const auto* s = std::get_if<ShapeObj>(&o.kind)) {
                const Rect r = s->rect;
                if (s->shape == ShapeKind::Ellipse) {
                    // The scale turns a unit circle into the ellipse. It is undone before stroking
                    // because the pen is scaled too: the outline would come out uneven and far too
                    // thick. The path itself survives the restore, since it is not part of the
                    // saved state.
                    cairo_save(cr);
                    cairo_translate(cr, r.x + r.w / 2, r.y + r.h / 2);
                    cairo_scale(cr, r.w / 2, r.h / 2);
                    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                    cairo_restore(cr);
                } else {
                    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
                }
                // Both optionals are read unchecked, and std::get throws for a paint that is not
                // solid. make_document gives each shape a solid fill and a stroke.
                colour(std::get<SolidPaint>(*s->fill).color);
                // Preserving the path lets the stroke below reuse it; a plain fill would clear it.
                cairo_fill_preserve(cr);
                colour(s->stroke->color);
                cairo_set_line_width(cr, s->stroke->width);
                cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
                cairo_stroke(cr);
            } else if (const auto* t = std::get_if<TextObj>(&o.kind)) {
                colour({255, 255, 255, 255});
                cairo_rectangle(cr, t->rect.x, t->rect.y, t->rect.w, t->rect.h);
                cairo_fill(cr);
                colour({0, 0, 0, 255});
                // cairo places text by its baseline, so the 24 px font size is added to the 6 px
                // padding: the baseline is 30 px below the top of the box.
                cairo_move_to(cr, t->rect.x + 6, t->rect.y + 6 + 24);
                cairo_show_text(cr, t->text.c_str());
            } else if (const auto* p = std::get_if<PenObj>(&o.kind)) {
                const auto& pts = p->points;
                // This needs at least one point; each pen here has 2000.
                cairo_move_to(cr, pts[0].x, pts[0].y);
                for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
                    // Each segment from b to c becomes a Bézier curve with Catmull-Rom tangents, a
                    // sixth of the distance between the neighbours. Points are 0.14 px apart in x,
                    // so a control point lies 0.28 / 6, about 0.047 px, from its end. The first
                    // and last points stand in for the missing neighbours: at i = 1998, d is
                    // pts[1999], the same as c.
                    const Point a = pts[i == 0 ? 0 : i - 1], b = pts[i], c = pts[i + 1],
                                d = pts[std::min(i + 2, pts.size() - 1)];
                    cairo_curve_to(cr, b.x + (c.x - a.x) / 6, b.y + (c.y - a.y) / 6,
                                   c.x - (d.x - b.x) / 6, c.y - (d.y - b.y) / 6, c.x, c.y);
                }
                colour(p->stroke.color);
                cairo_set_line_width(cr, p->stroke.width);
                cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                cairo_stroke(cr);
            } else if (const auto* b = std::get_if<BlurObj>(&o.kind)) {
                // The crop reads the pixels directly, so drawing that cairo still holds back must
                // reach memory first.
                cairo_surface_flush(surface);
                const std::int32_t m = 41;  // 3σ + 2 at intensity 50
                const auto x0 = std::int32_t(b->rect.x), y0 = std::int32_t(b->rect.y);
                // The margin gives the blur real neighbours at the rect's edges: a 300 × 120 rect
                // takes a patch of 382 × 202. The offsets are signed because a rect near the left
                // or top edge makes them negative, as x0 = 10 gives -31.
                auto patch = QY_MUST(raster::crop_pixmap(out, x0 - m, y0 - m,
                                                         std::uint32_t(b->rect.w) + 2 * m,
                                                         std::uint32_t(b->rect.h) + 2 * m));
                raster::blur_rgba_premul(patch, 13);
                cairo_surface_t* ps = cairo_image_surface_create_for_data(
                    patch.data(), CAIRO_FORMAT_ARGB32, int(patch.width()), int(patch.height()),
                    int(patch.stride()));
                cairo_save(cr);
                cairo_rectangle(cr, b->rect.x, b->rect.y, b->rect.w, b->rect.h);
                cairo_clip(cr);
                // SOURCE replaces the clipped pixels with the blurred ones instead of blending
                // over them. The patch is set at x0 - m, so its pixel (41, 41) lands on (x0, y0).
                cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                cairo_set_source_surface(cr, ps, x0 - m, y0 - m);
                cairo_paint(cr);
                // This drops the clip, the operator and the context's hold on the patch surface,
                // which must all be gone before patch is freed at the end of the branch.
                cairo_restore(cr);
                cairo_surface_destroy(ps);
            } else if (const auto* s = std::get_if<SpotlightObj>(&o.kind)) {
                cairo_save(cr);
                // With even-odd filling the inner rectangle is crossed twice and stays clear.
                // Under the default winding rule both rectangles run the same way and the whole
                // picture would be dimmed.
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
                cairo_rectangle(cr, 0, 0, k_w, k_h);
                cairo_rectangle(cr, s->rect.x, s->rect.y, s->rect.w, s->rect.h);
                colour(s->dim);
                cairo_fill(cr);
                cairo_restore(cr);
            }
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        cairo_surface_destroy(surface);
        // Flattening ends with the conversion to straight RGBA, so it is timed here too, after
        // cairo has let go of the pixels.
        benchmark::DoNotOptimize(QY_MUST(raster::pixmap_to_rgba(out)));
    }
}
BENCHMARK(flatten_cairo)
    ->Name("flatten_200_objects_4k/peer:cairo")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One editor tile in the middle of the picture, with every object below.
void dirty_tile(benchmark::State& state) {
    const Document& doc = document();
    // The origin centres the tile: 3840 / 2 - 512 = 1408 and 2160 / 2 - 512 = 568.
    const IRect tile{1408, 568, 1024, 1024};
    for (auto _ : state)
        benchmark::DoNotOptimize(render::render_upto(doc, tile, doc.objects.size()));
}
BENCHMARK(dirty_tile)
    ->Name("render_dirty_tile_1024/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same tile through the editor's tile renderer, its cache warm from the
// previous frame, after one shape in the tile moved by a pixel (as a drag
// does): that shape's layer and the blur patches above it are drawn again,
// everything else is composited.
void dirty_tile_cached(benchmark::State& state) {
    // A private copy, because the loop moves a shape and the shared document must stay the same
    // for the other rows.
    Document doc = document();
    const IRect tile{1408, 568, 1024, 1024};
    std::uint64_t moved = 0;
    for (const Object& o : doc.objects) {
        const Rect b = o.visual_bounds();
        // This accepts an overlap, not just full containment: bounds from x = 1400 to 1500 count,
        // as they reach past 1408. Bounds that only touch the tile's edge do not.
        const bool inside = b.x < float(tile.x + 1024) && b.x + b.w > float(tile.x) &&
                            b.y < float(tile.y + 1024) && b.y + b.h > float(tile.y);
        if (std::holds_alternative<ShapeObj>(o.kind) && inside) {
            moved = o.id;
            break;
        }
    }
    render::TileCache cache;
    Pixmap buffer;
    // This first render fills the cache and the buffer outside the timed loop, so that even the
    // first pass is a redraw after an edit.
    render::render_tile(doc, tile, buffer, cache);
    float step = 1;
    for (auto _ : state) {
        doc.modify_object(moved, [&](Object& o) { std::get<ShapeObj>(o.kind).rect.x += step; });
        // Moving back and forth keeps the shape within a pixel of its place however many passes
        // run; a steady step would carry it out of the tile.
        step = -step;
        render::render_tile(doc, tile, buffer, cache);
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(dirty_tile_cached)
    ->Name("render_dirty_tile_1024_cached/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
