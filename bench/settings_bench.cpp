// Reading and pretty-writing the bulk of a new settings file (the 13
// built-in presets, the 102 default quick styles, the themes and the tool
// settings, about 90 KB), against nlohmann-json's parse and dump of the
// same text. The settings are read at every start and written every 30 s.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/model/effect_json.hpp"
#include "core/json/json.hpp"
#include "core/model/object_json.hpp"
#include "core/model/presets_json.hpp"
#include "core/model/tools_json.hpp"

#ifdef QY_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace bs {

// One set of default records, and the JSON text our own writer makes from it, feed every row, so
// both libraries read the same bytes. The records and the text are built on first use, before the
// timed loops start. Our read fills typed records through the Describe specialization, while the
// peer builds a generic ordered tree. The write rows turn those records and that tree back into
// text.
struct SettingsRecords {
    std::vector<qy::core::CapturePreset> presets;
    qy::core::QuickStyleMap quick_styles;
    std::vector<qy::core::Theme> themes;
    qy::core::ToolSettings tool_settings;
};

}  // namespace bs

namespace qy::json {
template <>
struct Describe<bs::SettingsRecords> {
    using T = bs::SettingsRecords;
    // Pairs each JSON key with a member pointer, so the same description serves reading and
    // writing.
    static constexpr auto desc = record<T>(
        "SettingsRecords", req("presets", &T::presets), req("quick_styles", &T::quick_styles),
        req("themes", &T::themes), req("tool_settings", &T::tool_settings));
};
}  // namespace qy::json

namespace {

namespace qj = qy::json;

const bs::SettingsRecords& sample_records() {
    // The initializers follow the order of the struct's fields, so the two must change together.
    // The empty braces leave tool_settings at its default values.
    static const bs::SettingsRecords records{qy::core::CapturePreset::defaults(),
                                             qy::core::tools::default_quick_styles(),
                                             qy::core::Theme::builtin(),
                                             {}};
    return records;
}

const std::string& sample_text() {
    // Initializing this static calls sample_records(), so the records exist first whichever
    // benchmark runs first.
    static const std::string text = qj::to_json(sample_records());
    return text;
}

void settings_read_ours(benchmark::State& state) {
    const std::string& text = sample_text();
    for (auto _ : state) {
        auto records = qj::from_json<bs::SettingsRecords>(text);
        // A failed read puts the parse error on the row in place of a time.
        if (!records) state.SkipWithError(records.error().to_string().c_str());
        benchmark::DoNotOptimize(records);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(settings_read_ours)->Name("settings_read/ours")->Unit(benchmark::kMillisecond);

void settings_write_ours(benchmark::State& state) {
    const bs::SettingsRecords& records = sample_records();
    for (auto _ : state) benchmark::DoNotOptimize(qj::to_json(records));
}
BENCHMARK(settings_write_ours)->Name("settings_write/ours")->Unit(benchmark::kMillisecond);

#ifdef QY_HAVE_NLOHMANN
void settings_read_nlohmann(benchmark::State& state) {
    const std::string& text = sample_text();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
}
BENCHMARK(settings_read_nlohmann)
    ->Name("settings_read/peer:nlohmann")
    ->Unit(benchmark::kMillisecond);

void settings_write_nlohmann(benchmark::State& state) {
    // Parsed before the loop so that only the dump is timed. ordered_json keeps the keys in the
    // order of the text.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(sample_text());
    // The indent of 2 asks for pretty output; without it dump would write one long line.
    for (auto _ : state) benchmark::DoNotOptimize(j.dump(2));
}
BENCHMARK(settings_write_nlohmann)
    ->Name("settings_write/peer:nlohmann")
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
