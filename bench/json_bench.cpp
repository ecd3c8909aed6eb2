// Reading and pretty-writing a document-sized JSON text (1000 objects with
// nested arrays of points, about 5 MB), against nlohmann-json's parse and
// dump of the same text.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

#ifdef QY_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace bj {

// These plain structs are what our reader fills and our writer walks, through the Describe
// specialisations below.
struct Point {
    float x = 0, y = 0;
};
struct Stroke {
    std::string color;
    float width = 1;
};
struct Pen {
    std::vector<Point> points;
    Stroke stroke;
    bool smooth = true;
};
// A shape may have no stroke, unlike a pen, so the optional is described with `opt`.
struct Shape {
    std::vector<Point> corners;
    std::optional<Stroke> stroke;
    float corner_radius = 12;
};
using Kind = std::variant<Pen, Shape>;
struct Object {
    std::uint64_t id = 0;
    Kind kind;
    float rotation = 0;
    float opacity = 1;
    std::vector<std::vector<Point>> paths;
    std::string label;
};
struct Document {
    std::vector<Object> objects;
    std::uint64_t next_id = 0;
};

}  // namespace bj

namespace qj = qy::json;
// The specialisations tie JSON keys to member pointers. They must come before the first to_json or
// from_json that uses the types, or the program is ill-formed.
template <>
struct qj::Describe<bj::Point> {
    static constexpr auto desc =
        qj::record<bj::Point>("Point", qj::req("x", &bj::Point::x), qj::req("y", &bj::Point::y));
};
template <>
struct qj::Describe<bj::Stroke> {
    static constexpr auto desc = qj::record<bj::Stroke>(
        "Stroke", qj::req("color", &bj::Stroke::color), qj::req("width", &bj::Stroke::width));
};
template <>
struct qj::Describe<bj::Pen> {
    // A key string and its member are linked only by this line: renaming a key changes the JSON
    // text, renaming the member does not.
    static constexpr auto desc = qj::record<bj::Pen>("Pen", qj::req("points", &bj::Pen::points),
                                                     qj::req("stroke", &bj::Pen::stroke),
                                                     qj::def("smooth", &bj::Pen::smooth));
};
template <>
struct qj::Describe<bj::Shape> {
    static constexpr auto desc = qj::record<bj::Shape>(
        "Shape", qj::req("corners", &bj::Shape::corners), qj::opt("stroke", &bj::Shape::stroke),
        qj::def("corner_radius", &bj::Shape::corner_radius));
};
template <>
struct qj::Describe<bj::Kind> {
    // The tag names pair with the variant's alternatives by position, "pen" with Pen and "shape"
    // with Shape. Reordering one list means reordering the other.
    static constexpr auto desc = qj::tagged<bj::Kind>("Kind", "type", {"pen", "shape"});
};
template <>
struct qj::Describe<bj::Object> {
    static constexpr auto desc = qj::record<bj::Object>(
        "Object", qj::req("id", &bj::Object::id), qj::req("kind", &bj::Object::kind),
        qj::def("rotation", &bj::Object::rotation), qj::def("opacity", &bj::Object::opacity),
        qj::def("paths", &bj::Object::paths), qj::def("label", &bj::Object::label));
};
template <>
struct qj::Describe<bj::Document> {
    static constexpr auto desc =
        qj::record<bj::Document>("Document", qj::req("objects", &bj::Document::objects),
                                 qj::def("next_id", &bj::Document::next_id));
};

namespace {

// Built once, on first use, and the same in each run, since the numbers come from a fixed seed.
const bj::Document& sample_document() {
    static const bj::Document doc = [] {
        bj::Document d;
        std::uint32_t seed = 12345;
        auto next = [&] {
            // A linear congruential step that relies on unsigned 32-bit wrap-around, which is well
            // defined.
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits fit a float exactly. Dividing by 2^24 and scaling gives values
            // from 0 to just under 2000: 8388608 becomes 0.5 and then 1000.
            return static_cast<float>(seed >> 8) / 16777216.0f * 2000.0f;
        };
        for (int i = 0; i < 1000; ++i) {
            bj::Object o;
            o.id = static_cast<std::uint64_t>(i + 1);
            o.label = "object " + std::to_string(i);
            // Only objects 0, 3, 6 and so on draw a rotation, from 0 to under 2. The others take
            // no number, so a change here shifts all the values drawn after it.
            o.rotation = i % 3 ? 0.0f : next() / 1000.0f;
            // Odd objects are pens with 30 points, even ones shapes with 4 corners, 500 of each,
            // so both alternatives of the variant are exercised.
            if (i % 2) {
                bj::Pen p;
                // Braces evaluate from left to right, so x is drawn before y and the document
                // stays reproducible.
                for (int k = 0; k < 30; ++k) p.points.push_back({next(), next()});
                p.stroke = {"#FF8800", 3.5f};
                o.kind = p;
            } else {
                bj::Shape s;
                for (int k = 0; k < 4; ++k) s.corners.push_back({next(), next()});
                s.stroke = bj::Stroke{"#112233", 2.0f};
                o.kind = s;
            }
            // 40 more points per object. With the pens and shapes that makes 57,000 points, so the
            // text is mostly floating-point numbers.
            for (int k = 0; k < 2; ++k) {
                std::vector<bj::Point> path;
                for (int j = 0; j < 20; ++j) path.push_back({next(), next()});
                o.paths.push_back(std::move(path));
            }
            d.objects.push_back(std::move(o));
        }
        // One past the highest id, which is 1000.
        d.next_id = 1001;
        return d;
    }();
    return doc;
}

// Written by our own writer and read by both parsers, so the two read rows work on the same bytes.
const std::string& sample_text() {
    static const std::string text = qj::to_json(sample_document());
    return text;
}

void json_read_ours(benchmark::State& state) {
    // The first call builds the document and its text, so it has to stay ahead of the timed loop.
    const std::string& text = sample_text();
    for (auto _ : state) {
        // Decodes straight into the typed structs, while the peer's parse builds a generic tree.
        auto doc = qj::from_json<bj::Document>(text);
        if (!doc) state.SkipWithError(doc.error().to_string().c_str());
        benchmark::DoNotOptimize(doc);
    }
    // The total over all iterations, from which the library derives bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    // The real size of the text, which the "5mb" in the row's name only rounds.
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(json_read_ours)->Name("json_read_5mb/ours")->Unit(benchmark::kMillisecond);

void json_write_ours(benchmark::State& state) {
    const bj::Document& doc = sample_document();
    for (auto _ : state) benchmark::DoNotOptimize(qj::to_json(doc));
    // Only the length of the text is used here, as the size of one written document.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample_text().size()));
}
BENCHMARK(json_write_ours)->Name("json_write_5mb/ours")->Unit(benchmark::kMillisecond);

#ifdef QY_HAVE_NLOHMANN
void json_read_nlohmann(benchmark::State& state) {
    const std::string& text = sample_text();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(json_read_nlohmann)->Name("json_read_5mb/peer:nlohmann")->Unit(benchmark::kMillisecond);

void json_write_nlohmann(benchmark::State& state) {
    // Parsed before the loop, so that only the dump is timed.
    const nlohmann::json j = nlohmann::json::parse(sample_text());
    // An indent of 2 asks for pretty-printed output rather than a single line.
    for (auto _ : state) benchmark::DoNotOptimize(j.dump(2));
    // Counts our text's length, not that of the dump, so both write rows turn time into a rate
    // with the same byte count.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample_text().size()));
}
BENCHMARK(json_write_nlohmann)->Name("json_write_5mb/peer:nlohmann")->Unit(benchmark::kMillisecond);
#endif

}  // namespace
