#pragma once
// The controls after the style bar's title: for an annotation (or a drawing
// tool's prototype) its colour swatches, one size slider, one style choice
// and the shadow switch; for the other tools their settings or a hint. And
// the small widgets they are made of.

#include "app/vocabulary/action.hpp"
#include "app/editor/editor_doc.hpp"
#include "app/shell/theme.hpp"
#include "core/model/object.hpp"
#include "core/model/tools.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qy::app::panels {

// Continues the bar's single line after `spacing` points with an item `h`
// points high, centred on the bar.
void next_bar_item(float spacing, float h);
// A line of 12-point text in the bar, after `spacing` points.
void bar_text(std::string_view text, shell::Color32 color, float spacing);

using vocabulary::Action;

// The style bar's colours for one frame.
struct StyleBarColors {
    shell::Color32 primary, secondary, hint, hover, outline, button, segment_bg, segment_selected,
        track, swatch_outline, accent, switch_on;
    bool dark = true;
    static StyleBarColors for_theme(bool dark);
};

// [SECTION] Widgets

// The value a slider takes for a pointer at fraction t (clamped to 0..1) of
// its width: min + t × (max − min), rounded to the step, clamped.
float slider_value(float t, float min, float max, float step);
// 100 × 16; true when the value changed.
bool slider(std::string_view id, float& value, const StyleBarColors& c, float min, float max,
            float step);
// 28 × 16; true when clicked (the flag flipped).
bool toggle_switch(std::string_view id, bool& flag, const StyleBarColors& c);
struct SegmentClick {
    bool clicked = false;
    std::size_t index = 0;
};
// Side-by-side segments; `current` none shows no current segment.
SegmentClick segmented(std::string_view id, std::span<const std::string_view> labels,
                       std::optional<std::size_t> current, const StyleBarColors& c);

// The position of the value in a (value, label) table.
template <class T>
std::optional<std::size_t> table_index(std::span<const std::pair<T, std::string_view>> table,
                                       const T& value) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].first == value) return i;
    return std::nullopt;
}

template <class T>
bool pick(std::string_view id, T& value, std::span<const std::pair<T, std::string_view>> table,
          const StyleBarColors& c) {
    std::vector<std::string_view> labels;
    for (const auto& [v, l] : table) labels.push_back(l);
    const SegmentClick click = segmented(id, labels, table_index(table, value), c);
    if (!click.clicked || table[click.index].first == value) return false;
    value = table[click.index].first;
    return true;
}

bool region_pick(std::string_view id, core::RegionShape& shape, const StyleBarColors& c);

// The first six of my_colors and the "More colors…" swatch; `picked` is
// set when a colour was chosen.
void swatches(const std::vector<core::Color>& my_colors, core::Color& edited,
              const StyleBarColors& c, bool& picked);

// [SECTION] The controls

// The slider of a kind: label, range, step, unit; none for kinds without.
struct SliderSpec {
    std::string_view label;
    float min = 0, max = 0, step = 1;
    std::string_view unit;
};
std::optional<SliderSpec> slider_spec(const core::Object& object);
// "{v:.0}%", "{v:.1}×" or "{v:.0} {unit}".
std::string slider_value_text(float value, std::string_view unit);

// The arrow's heads after choosing segment 0 "Line", 1 "Arrow" or 2
// "Double".
void set_arrow_heads(core::ArrowObj& arrow, std::size_t segment);
// Number of heads that are not none.
std::size_t arrow_head_count(const core::ArrowObj& arrow);

// Edits the copy; true when it changed this frame.
bool object_controls(core::Object& edited, const std::vector<core::Color>& my_colors,
                     const StyleBarColors& c, bool tool_mode);

// The settings of a tool that draws no object; writes them (and the crop
// rectangle) in place and appends commands.
void tool_controls(core::Tool tool, editor::EditorDoc& doc, core::ToolSettings& settings,
                   const std::vector<core::Color>& my_colors, const StyleBarColors& c,
                   std::vector<Action>& actions);

// The crop aspect's segment: 0 "Free" … 4 "3:2", none for other ratios.
std::optional<std::size_t> crop_aspect_index(
    const std::optional<std::pair<std::uint32_t, std::uint32_t>>& aspect);

}  // namespace qy::app::panels
