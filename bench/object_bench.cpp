// Annotation objects under load: the top-down hit test the editor runs on
// every pointer move, and the copy of the object list that every undo
// checkpoint takes.

#include "core/model/object.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace qy::core;

// Builds one fixed scene of 1000 annotation objects and times two things on it: a hit test that
// finds nothing, and a copy of the whole list. cell_rect gives each object a 100 px cell of its
// own, scene fills the cells with ten kinds in turn, and payload_bytes adds up what a copy has to
// move. The flat vector benchmark takes its size from that sum, so both copy rows handle the same
// number of bytes. The miss depends on objects keeping clear of their cells' edges.
constexpr float k_cell = 100.0f;  // every object stays 10 px inside its cell
constexpr int k_columns = 40;

// Cells fill row by row, 40 to a row: object 41 is in column 1 of row 1, so its rect starts at
// (110, 110) and is 80 px square.
Rect cell_rect(int i) {
    const float x = static_cast<float>(i % k_columns) * k_cell + 10.0f;
    const float y = static_cast<float>(i / k_columns) * k_cell + 10.0f;
    return Rect{x, y, k_cell - 20.0f, k_cell - 20.0f};
}

// 1000 objects on a grid of cells: 100 pens of 5000 points, 100 curved
// arrows, and shapes, text boxes, callouts, steps and regions.
std::vector<Object> scene() {
    // Each benchmark builds its own scene; the fixed seed makes them alike, so payload_bytes gives
    // the same sum for both copy rows.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> step(-1.5f, 1.5f);
    std::vector<Object> out;
    out.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
        const Rect r = cell_rect(i);
        Object o;
        // Ids start at 1 because hit_test_miss uses 0 for nothing found.
        o.id = static_cast<std::uint64_t>(i + 1);
        const Stroke stroke{Color{255, 0, 0, 255}, 3.0f, DashStyle::Solid};
        // 40 columns are a multiple of the ten kinds, so each kind fills whole columns: the pens
        // stand in columns 0, 10, 20 and 30.
        switch (i % 10) {
            case 0: {
                PenObj p;
                p.stroke = stroke;
                p.points.reserve(5000);
                Point q{r.x + r.w / 2, r.y + r.h / 2};
                for (int k = 0; k < 5000; ++k) {
                    // The walk starts at the centre and is clamped at each step, so no point
                    // leaves the rect however far it wanders.
                    q.x = std::clamp(q.x + step(rng), r.x, r.x + r.w);
                    q.y = std::clamp(q.y + step(rng), r.y, r.y + r.h);
                    p.points.push_back(q);
                }
                o.kind = std::move(p);
                break;
            }
            case 1: {
                ArrowObj a;
                a.start = Point{r.x, r.y + r.h};
                a.end = Point{r.x + r.w, r.y + r.h};
                // The control point lies a full height above the rect, but a quadratic curve gets
                // only halfway there: its middle is at half of r.y + r.h plus half of r.y - r.h,
                // which is r.y, the top edge.
                a.control = Point{r.x + r.w / 2, r.y - r.h};
                a.stroke = stroke;
                a.end_head = ArrowHead::Arrow;
                o.kind = a;
                break;
            }
            case 2: {
                ShapeObj s;
                s.shape = ShapeKind::Ellipse;
                s.rect = r;
                s.stroke = stroke;
                o.kind = s;
                o.rotation = 0.3f;
                break;
            }
            case 3: {
                ShapeObj s;
                s.rect = r;
                s.fill = SolidPaint{Color{0, 0, 255, 255}};
                o.kind = s;
                break;
            }
            case 4: {
                TextObj t;
                t.rect = r;
                t.text = "Click here to continue";
                o.kind = t;
                break;
            }
            case 5: {
                CalloutObj c;
                c.rect = Rect{r.x, r.y, r.w, r.h / 2};
                c.tails = {Point{r.x + r.w, r.y + r.h}};
                c.text = "Note";
                o.kind = c;
                break;
            }
            case 6: {
                StepObj s;
                s.center = Point{r.x + r.w / 2, r.y + r.h / 2};
                s.size = r.w;
                s.value = static_cast<std::uint32_t>(i);
                o.kind = s;
                break;
            }
            case 7: {
                BlurObj b;
                b.rect = r;
                b.shape = RegionShape::Ellipse;
                b.intensity = 40;
                o.kind = b;
                break;
            }
            case 8: {
                HighlighterObj h;
                h.mode = HighlightMode::Freehand;
                h.width = 12;
                // Dividing by 49 puts the last of the 50 points on the right edge.
                for (int k = 0; k < 50; ++k)
                    h.points.push_back(
                        Point{r.x + r.w * static_cast<float>(k) / 49, r.y + r.h / 2});
                o.kind = h;
                break;
            }
            default: {
                SimplifyObj s;
                s.rect = r;
                o.kind = s;
                break;
            }
        }
        out.push_back(std::move(o));
    }
    return out;
}

// A point on the corner of four cells: 10 px from every object's geometry.
constexpr float k_miss_x = 20 * k_cell, k_miss_y = 12 * k_cell;

void hit_test_miss(benchmark::State& state) {
    const std::vector<Object> objects = scene();
    for (auto _ : state) {
        std::uint64_t found = 0;
        // With no hit the loop cannot stop early, so each unlocked object is tested. The point's
        // nearest neighbours are simplify regions in column 19 and pens in column 20.
        for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
            if (!it->locked && it->hit_test(k_miss_x, k_miss_y, 4.0f)) {
                found = it->id;
                break;
            }
        }
        // A hit would cut the search short and time something else, so it fails the row.
        if (found != 0) state.SkipWithError("the probe point hit an object");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(hit_test_miss)->Name("object_hit_test_miss_1000/ours")->Unit(benchmark::kMillisecond);

// Counts elements in use, not capacity. The pens dominate, with 100 × 5000 points against 100 × 50
// in the highlighters. A kind that gains heap data needs a line here, or the flat copy is too
// small.
std::size_t payload_bytes(const std::vector<Object>& objects) {
    std::size_t bytes = objects.size() * sizeof(Object);
    for (const Object& o : objects) {
        if (const auto* p = std::get_if<PenObj>(&o.kind)) bytes += p->points.size() * sizeof(Point);
        if (const auto* h = std::get_if<HighlighterObj>(&o.kind))
            bytes += h->points.size() * sizeof(Point);
        if (const auto* t = std::get_if<TextObj>(&o.kind)) bytes += t->text.size();
        if (const auto* c = std::get_if<CalloutObj>(&o.kind))
            bytes += c->tails.size() * sizeof(Point) + c->text.size();
    }
    return bytes;
}

void copy_objects(benchmark::State& state) {
    const std::vector<Object> objects = scene();
    for (auto _ : state) {
        // The copy dies at the end of each pass, so freeing its blocks is timed too.
        std::vector<Object> copy = objects;
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["bytes"] = static_cast<double>(payload_bytes(objects));
}
BENCHMARK(copy_objects)->Name("object_list_copy_1000/ours")->Unit(benchmark::kMillisecond);

// The floor: one flat vector holding the same number of bytes.
void copy_flat_bytes(benchmark::State& state) {
    // All bytes sit in one block, so this copy needs a single allocation where the object list
    // needs many.
    const std::vector<std::uint8_t> flat(payload_bytes(scene()), 7);
    for (auto _ : state) {
        std::vector<std::uint8_t> copy = flat;
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(copy_flat_bytes)
    ->Name("object_list_copy_1000/peer:vector_bytes")
    ->Unit(benchmark::kMillisecond);

}  // namespace
