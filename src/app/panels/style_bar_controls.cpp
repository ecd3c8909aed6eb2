/*
 * Supplies the widgets of the bar and combines them into the controls for an object's style and
 * for a tool's settings. Each widget draws itself, reads the mouse in the same call and writes
 * through a reference, reporting a change or a click. next_bar_item has to come before a widget,
 * as it sets the gap and centres the item in height. object_controls changes the object it is
 * given and leaves storing it to the caller, whereas tool_controls writes into the tool settings
 * and the document and queues actions for commands.
 */
#include "app/panels/style_bar_controls.hpp"

#include "app/frame/items.hpp"
#include "app/panels/style_editing.hpp"
#include "app/panels/style_fields.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/palette.hpp"
#include "core/basics/numeric.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace qy::app::panels {

using shell::Color32;
using shell::rgb;

// [SECTION] Colours and layout

StyleBarColors StyleBarColors::for_theme(bool dark) {
    // The accent and the switch colour are the same in both themes; the other colours come from
    // the palette for `dark`. The flag is kept as well, because some widgets draw an outline only
    // in the light theme.
    const shell::UiPalette p = shell::ui_palette(dark);
    StyleBarColors c;
    c.dark = dark;
    c.accent = shell::k_prominent;
    c.switch_on = shell::k_switch_on;
    c.primary = p.entry(shell::k_palette_text);
    c.secondary = p.entry(shell::k_palette_secondary_text);
    c.hint = p.entry(shell::k_palette_hint);
    c.hover = p.entry(shell::k_palette_hover);
    c.outline = p.entry(shell::k_palette_outline);
    c.button = p.entry(shell::k_palette_secondary_button);
    c.segment_bg = p.entry(shell::k_palette_note_fill);
    c.segment_selected = p.entry(shell::k_palette_segment_selected);
    c.track = p.entry(shell::k_palette_track);
    c.swatch_outline = p.entry(shell::k_palette_note_outline);
    return c;
}

void next_bar_item(float spacing, float h) {
    // SameLine sets the height position too, so the centring must come after it. In a window 40
    // high an item 16 high starts at 12.
    ImGui::SameLine(0, spacing);
    ImGui::SetCursorPosY(std::floor((ImGui::GetWindowHeight() - h) / 2));
}

void bar_text(std::string_view text, Color32 color, float spacing) {
    // Pushed before measuring, because the height of this font decides the centring.
    shell::push_font(shell::FontId{12, shell::Family::Proportional});
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    next_bar_item(spacing, size.y);
    ImGui::PushStyleColor(ImGuiCol_Text, shell::to_imgui(color));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    // Comes right after the text so that the text is still the last item, which is the one
    // recorded.
    frame::note_item(text);
}

namespace {

constexpr float k_row_spacing = 8;    // between the items of one row
constexpr float k_group_spacing = 18;  // between groups

ImU32 col(Color32 c) { return shell::to_imgui(c); }


void tooltip(std::string_view text) {
    // Refers to the last item, so the call must follow its item before another one is submitted.
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndTooltip();
}

Color32 premultiplied(core::Color c) {
    const auto m = [&](std::uint8_t v) {
        // Adding 127 before the division rounds to the nearest value: 200 at alpha 128 gives 25727
        // / 255, cut to 100. The wider type keeps the product from overflowing a byte.
        return static_cast<std::uint8_t>((static_cast<unsigned>(v) * c.a + 127) / 255);
    };
    return Color32{m(c.r), m(c.g), m(c.b), c.a};
}

// Alpha is left out on purpose of the comparison, so a half-transparent red still matches an
// opaque red swatch.
bool same_rgb(core::Color a, core::Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

}  // namespace

// [SECTION] Widgets

float slider_value(float t, float min, float max, float step) {
    // `t` is the position along the track; outside 0 to 1 it is held at the nearer end.
    t = std::clamp(t, 0.0f, 1.0f);
    // With min 1, max 40 and step 1, t = 0.5 gives 20.5 and so 21. Steps are counted from zero,
    // not from `min`. The outer clamp is needed because rounding can pass a limit that is not a
    // multiple of the step. `step` must not be zero.
    return std::clamp(std::round((min + t * (max - min)) / step) * step, min, max);
}

bool slider(std::string_view id, float& value, const StyleBarColors& c, float min, float max,
            float step) {
    // The id scope lets every slider use the same button name without clashing; two sliders with
    // equal ids in one scope would share their state.
    ImGui::PushID(id.data(), id.data() + id.size());
    ImGui::InvisibleButton("##slider", ImVec2(100, 16));
    ImGui::PopID();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    bool changed = false;
    // An active item keeps following the mouse after it leaves the track, so a drag can go past
    // either end. An invalid mouse position is skipped, as it would throw the value to one end.
    if ((ImGui::IsItemActive() || ImGui::IsItemClicked()) && ImGui::IsMousePosValid()) {
        const float t = (ImGui::GetIO().MousePos.x - a.x) / (b.x - a.x);
        const float v = slider_value(t, min, max, step);
        // Only a real difference counts, so holding the button without moving reports no change.
        // The small tolerance ignores float noise.
        if (std::fabs(v - value) > 1.1920929e-7f) {
            value = v;
            changed = true;
        }
    }
    frame::note_item(fmt::format("slider {}", id), a, b, ImGui::IsItemHovered(), changed);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float cy = (a.y + b.y) / 2;
    list->AddRectFilled(ImVec2(a.x, cy - 2), ImVec2(b.x, cy + 2), col(c.track), 2);
    // The test avoids a division by zero for an empty range. A stored value outside the range is
    // drawn at the end of the track but is not altered.
    const float f = max > min ? std::clamp((value - min) / (max - min), 0.0f, 1.0f) : 0.0f;
    const float end = a.x + f * (b.x - a.x);
    list->AddRectFilled(ImVec2(a.x, cy - 2), ImVec2(end, cy + 2), col(c.accent), 2);
    // The knob's centre stays 8 inside the ends, the same as its radius, so the circle never
    // sticks out. On a track 100 wide it moves between 8 and 92, while the fill beneath it covers
    // the full 0 to 100.
    const ImVec2 knob(std::clamp(end, a.x + 8, b.x - 8), cy);
    list->AddCircleFilled(knob, 8, shell::to_imgui(shell::k_knob), 24);
    if (!c.dark) list->AddCircle(knob, 8, col(c.outline), 24, 1.0f);
    return changed;
}

bool toggle_switch(std::string_view id, bool& flag, const StyleBarColors& c) {
    ImGui::PushID(id.data(), id.data() + id.size());
    const bool clicked = ImGui::InvisibleButton("##switch", ImVec2(28, 16));
    ImGui::PopID();
    // Flipped before drawing, so the new state shows in the frame of the click.
    if (clicked) flag = !flag;
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    frame::note_item(fmt::format("switch {}", id), a, b, ImGui::IsItemHovered(), clicked);
    // Drawn at its end position: this frame loop draws only on input, so an
    // animation would stop half-way.
    const float t = flag ? 1.0f : 0.0f;
    // Since `t` is only 0 or 1, this gives exactly one of the two track colours.
    const auto mix = [t](std::uint8_t from, std::uint8_t to) {
        return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
    };
    const Color32 track = rgb(mix(c.track.r, c.switch_on.r), mix(c.track.g, c.switch_on.g),
                              mix(c.track.b, c.switch_on.b));
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(a, b, col(track), 8);
    // The knob is 8 from the left when off and, at a width of 28, 20 from the left when on.
    list->AddCircleFilled(ImVec2(a.x + 8 + (b.x - a.x - 16) * t, (a.y + b.y) / 2), 6,
                          shell::to_imgui(shell::k_white), 20);
    return clicked;
}

SegmentClick segmented(std::string_view id, std::span<const std::string_view> labels,
                       std::optional<std::size_t> current, const StyleBarColors& c) {
    // Must be in force before the loop below, because the segment widths are measured with it.
    shell::push_font(shell::FontId{12, shell::Family::Proportional});
    std::vector<float> widths;
    // Starts at 4 for a margin of 2 on each side, and each segment adds its text width plus 20.
    // Texts 30 and 40 wide give 4 + 50 + 60 = 114.
    float total = 4;
    for (const auto l : labels) {
        widths.push_back(ImGui::CalcTextSize(l.data(), l.data() + l.size()).x + 20);
        total += widths.back();
    }
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::PushID(id.data(), id.data() + id.size());
    ImGui::Dummy(ImVec2(total, 24));  // the control itself takes no input
    const ImVec2 end = ImGui::GetItemRectMax();
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(start, end, col(c.segment_bg), 7);
    SegmentClick result;
    const ImVec2 after = ImGui::GetCursorScreenPos();
    float x = start.x + 2;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        ImGui::SetCursorScreenPos(ImVec2(x, start.y + 2));
        ImGui::PushID(static_cast<int>(i));
        const bool clicked = ImGui::InvisibleButton("##segment", ImVec2(widths[i], 20));
        ImGui::PopID();
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        const bool hovered = ImGui::IsItemHovered();
        // An empty `current` equals no index, so then no segment is marked.
        if (current == i)
            list->AddRectFilled(a, b, col(c.segment_selected), 5);
        else if (hovered)
            list->AddRectFilled(a, b, col(c.hover), 5);
        const ImVec2 ts = ImGui::CalcTextSize(labels[i].data(), labels[i].data() + labels[i].size());
        list->AddText(ImVec2((a.x + b.x - ts.x) / 2, (a.y + b.y - ts.y) / 2), col(c.primary),
                      labels[i].data(), labels[i].data() + labels[i].size());
        frame::note_item(fmt::format("{} {}", id, labels[i]), a, b, hovered, clicked);
        // Reports a click on the current segment too, so callers that care about a real change
        // must compare. Only the first click of a frame is kept.
        if (clicked && !result.clicked) result = {true, i};
        x += widths[i];
    }
    if (!c.dark) list->AddRect(start, end, col(c.outline), 7, 0, 1.0f);
    // Back to where the control ended, so the line goes on after it.
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y));
    // Makes the whole control the last item again. Otherwise a following SameLine would continue
    // from the last segment, which is 2 inside the edge and only 20 high.
    ImGui::Dummy(ImVec2(total, 24));
    (void)after;
    ImGui::PopID();
    ImGui::PopFont();
    // The current segment of the frame is recorded for tests and tools that
    // read the bar.
    frame::note_item(fmt::format("{} current {}", id, current ? labels[*current] : "none"), start,
                     end, false, false);
    return result;
}

bool region_pick(std::string_view id, core::RegionShape& shape, const StyleBarColors& c) {
    static constexpr std::array<std::pair<core::RegionShape, std::string_view>, 3> table = {{
        {core::RegionShape::Rectangle, "Rectangle"},
        {core::RegionShape::RoundedRectangle, "Rounded"},
        {core::RegionShape::Ellipse, "Ellipse"},
    }};
    return pick<core::RegionShape>(id, shape, table, c);
}

void swatches(const std::vector<core::Color>& my_colors, core::Color& edited,
              const StyleBarColors& c, bool& picked) {
    // Shows six colours at most and copes with a shorter or empty list.
    const std::size_t n = std::min<std::size_t>(6, my_colors.size());
    bool among = false;
    // Worked out before the swatches are drawn, so a click in this frame affects the last button
    // only from the next frame on.
    for (std::size_t i = 0; i < n; ++i) among = among || same_rgb(my_colors[i], edited);
    ImDrawList* list = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < n; ++i) {
        const core::Color s = my_colors[i];
        next_bar_item(i == 0 ? 0 : 6, 18);
        ImGui::PushID(static_cast<int>(i));
        const bool clicked = ImGui::InvisibleButton("##swatch", ImVec2(18, 18));
        ImGui::PopID();
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        const ImVec2 centre((a.x + b.x) / 2, (a.y + b.y) / 2);
        // Drawn from red, green and blue alone, so a transparent colour still shows as a solid
        // dot.
        list->AddCircleFilled(centre, 9, shell::imgui_rgba(s.r, s.g, s.b), 24);
        list->AddCircle(centre, 9, col(c.swatch_outline), 24, 1.0f);
        // The ring has radius 11.5 around a dot of radius 9, which leaves a small gap between
        // them.
        if (same_rgb(s, edited)) list->AddCircle(centre, 11.5f, col(c.primary), 28, 1.5f);
        tooltip(hex_text(s));
        frame::note_item(fmt::format("swatch {}{}", hex_text(s), same_rgb(s, edited) ? " ringed" : ""),
                         a, b, ImGui::IsItemHovered(), clicked);
        if (clicked) {
            // Takes the whole colour including its alpha. Swatches later in the loop already
            // compare with the new colour.
            edited = s;
            picked = true;
        }
    }
    next_bar_item(n == 0 ? 0 : 6, 18);
    // Taken in the same id scope and with the same name as the button, so it is the button's id.
    // It ties the eyedropper result and the colour menu to this set of swatches.
    const ImGuiID id = ImGui::GetID("##more-colors");
    ImGui::InvisibleButton("##more-colors", ImVec2(18, 18));
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    if (auto from_image = take_eyedropper_result(ImGui::GetCurrentContext(), id)) {
        // A colour from the image replaces red, green and blue only; the alpha of the edited
        // colour stays.
        edited.r = from_image->r;
        edited.g = from_image->g;
        edited.b = from_image->b;
        picked = true;
    }
    const ImVec2 centre((a.x + b.x) / 2, (a.y + b.y) / 2);
    // When a swatch already shows the edited colour, the last button is a plain plus. Otherwise it
    // carries the ring and shows the edited colour itself, so the current colour can be seen in
    // either case.
    if (among) {
        list->AddCircleFilled(centre, 9, col(c.button), 24);
        shell::DrawListPainter painter(list);
        shell::paint(painter, centre.x - 5, centre.y - 5, 10, 10, shell::Icon::Plus, c.secondary);
    } else {
        // Unlike the swatches this dot keeps the alpha, multiplied into the colour first.
        list->AddCircleFilled(centre, 9, col(premultiplied(edited)), 24);
        list->AddCircle(centre, 9, col(c.swatch_outline), 24, 1.0f);
        list->AddCircle(centre, 11.5f, col(c.primary), 28, 1.5f);
    }
    tooltip("More colors\xE2\x80\xA6");
    frame::note_item(among ? "More colors\xE2\x80\xA6 plus" : "More colors\xE2\x80\xA6 custom", a, b,
                     ImGui::IsItemHovered(), false);
    // The menu gets the same `edited` and `picked`, so a choice made there reaches the caller just
    // as a swatch click does. `picked` is only ever set to true in this function, and the caller
    // starts it at false.
    color_menu(my_colors, edited, picked, id);
}

// [SECTION] The controls

std::optional<SliderSpec> slider_spec(const core::Object& object) {
    using S = SliderSpec;
    // The kinds here must match those in slider_field, which supplies the number that the range
    // belongs to. Kinds without a branch get no slider.
    return std::visit(
        [](const auto& k) -> std::optional<SliderSpec> {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, core::ArrowObj> || std::is_same_v<K, core::PenObj>)
                return S{"Width", 1, 40, 1, "pt"};
            else if constexpr (std::is_same_v<K, core::ShapeObj>)
                return k.stroke ? std::optional(S{"Width", 1, 40, 1, "pt"}) : std::nullopt;
            else if constexpr (std::is_same_v<K, core::TextObj> ||
                               std::is_same_v<K, core::CalloutObj>)
                return S{"Size", 8, 144, 1, "pt"};
            else if constexpr (std::is_same_v<K, core::HighlighterObj>)
                return S{"Width", 2, 80, 1, "pt"};
            else if constexpr (std::is_same_v<K, core::StepObj>)
                return S{"Size", 14, 160, 1, "pt"};
            else if constexpr (std::is_same_v<K, core::BlurObj>)
                return S{"Amount", 1, 100, 1, "%"};
            else if constexpr (std::is_same_v<K, core::MagnifyObj>)
                return S{"Zoom", 1.1f, 8, 0.1f, "\xC3\x97"};
            else if constexpr (std::is_same_v<K, core::SpotlightObj>)
                return S{"Blur", 0, 20, 1, "px"};
            else
                return std::nullopt;
        },
        object.kind.base());
}

// 12 with "pt" gives "12 pt", 40 with "%" gives "40%" and 2.5 with the multiplication sign gives
// "2.5×". Only that last unit shows a decimal, as its slider moves in steps of 0.1.
std::string slider_value_text(float value, std::string_view unit) {
    if (unit == "%") return fmt::format("{:.0f}%", value);
    if (unit == "\xC3\x97") return fmt::format("{:.1f}\xC3\x97", value);
    return fmt::format("{:.0f} {}", value, unit);
}

namespace {

// Returns a pointer into the object itself, valid only until its kind or its stroke is replaced.
// It is null for kinds without a slider and for a shape without a stroke.
float* slider_field(core::Object& o) {
    return std::visit(
        [](auto& k) -> float* {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, core::ArrowObj> || std::is_same_v<K, core::PenObj>)
                return &k.stroke.width;
            else if constexpr (std::is_same_v<K, core::ShapeObj>)
                return k.stroke ? &k.stroke->width : nullptr;
            else if constexpr (std::is_same_v<K, core::TextObj>)
                return &k.style.font.size;
            else if constexpr (std::is_same_v<K, core::CalloutObj>)
                return &k.text_style.font.size;
            else if constexpr (std::is_same_v<K, core::HighlighterObj>)
                return &k.width;
            else if constexpr (std::is_same_v<K, core::StepObj>)
                return &k.size;
            else if constexpr (std::is_same_v<K, core::BlurObj>)
                return &k.intensity;
            else if constexpr (std::is_same_v<K, core::MagnifyObj>)
                return &k.zoom;
            else if constexpr (std::is_same_v<K, core::SpotlightObj>)
                return &k.blur;
            else
                return nullptr;
        },
        o.kind.base());
}

template <class T, std::size_t N>
using Table = std::array<std::pair<T, std::string_view>, N>;

constexpr Table<core::ShapeKind, 3> k_shapes = {{{core::ShapeKind::Rectangle, "Rectangle"},
                                                 {core::ShapeKind::RoundedRectangle, "Rounded"},
                                                 {core::ShapeKind::Ellipse, "Ellipse"}}};
constexpr Table<core::HAlign, 3> k_aligns = {
    {{core::HAlign::Left, "Left"}, {core::HAlign::Center, "Center"}, {core::HAlign::Right, "Right"}}};
constexpr Table<core::CalloutShape, 3> k_callouts = {
    {{core::CalloutShape::RoundedRectangle, "Rounded"},
     {core::CalloutShape::Rectangle, "Rectangle"},
     {core::CalloutShape::Ellipse, "Ellipse"}}};
constexpr Table<core::HighlightMode, 3> k_highlights = {{{core::HighlightMode::Rectangle, "Box"},
                                                         {core::HighlightMode::Freehand, "Freehand"},
                                                         {core::HighlightMode::Line, "Line"}}};
constexpr Table<core::StepSequence, 3> k_sequences = {
    {{core::StepSequence::Numbers, "1 2 3"},
     {core::StepSequence::UpperLetters, "A B C"},
     {core::StepSequence::LowerLetters, "a b c"}}};
constexpr Table<core::SelectionShape, 4> k_selections = {
    {{core::SelectionShape::Rectangle, "Rectangle"},
     {core::SelectionShape::Ellipse, "Ellipse"},
     {core::SelectionShape::Freehand, "Freehand"},
     {core::SelectionShape::Polygon, "Polygon"}}};
constexpr Table<core::CutStyle, 4> k_cuts = {{{core::CutStyle::Straight, "Straight"},
                                              {core::CutStyle::Sawtooth, "Sawtooth"},
                                              {core::CutStyle::Wave, "Wave"},
                                              {core::CutStyle::Torn, "Torn"}}};
// "Free" has no ratio, so this list is one longer than the next: label i goes with value i - 1.
// Both must stay in the same order.
constexpr std::array<std::string_view, 5> k_aspects = {"Free", "1:1", "4:3", "16:9", "3:2"};
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 4> k_aspect_values = {
    {{1, 1}, {4, 3}, {16, 9}, {3, 2}}};

// A segmented control after `spacing`, centred on the bar.
template <class T, std::size_t N>
bool pick_item(std::string_view id, T& value, const Table<T, N>& table, const StyleBarColors& c,
               float spacing) {
    // 24 is the height of the segmented control and must match it for the centring to work.
    next_bar_item(spacing, 24);
    return pick<T>(id, value, table, c);
}

// "Label" slider "value" with 8 points between.
bool slider_row(std::string_view name, float& value, const SliderSpec& s, const StyleBarColors& c,
                float spacing, Color32 value_color, std::string value_text_override = {}) {
    // `name` serves as the slider's id and appears as the label only when the spec has none.
    bar_text(s.label.empty() ? name : s.label, c.secondary, spacing);
    next_bar_item(k_row_spacing, 16);
    const bool changed = slider(name, value, c, s.min, s.max, s.step);
    // Drawn after the slider, so the number already shows a value changed in this frame, unless
    // the caller supplied the text.
    bar_text(value_text_override.empty() ? slider_value_text(value, s.unit) : value_text_override,
          value_color, k_row_spacing);
    return changed;
}

}  // namespace

std::size_t arrow_head_count(const core::ArrowObj& a) {
    // The count is also the segment index in object_controls: 0 is Line, 1 is Arrow and 2 is
    // Double. A single head counts as 1 at whichever end it sits.
    return static_cast<std::size_t>(a.start_head != core::ArrowHead::None) +
           static_cast<std::size_t>(a.end_head != core::ArrowHead::None);
}

void set_arrow_heads(core::ArrowObj& a, std::size_t segment) {
    // Keeps the head style in use when the number of heads changes. The end head goes first, then
    // the start head; a plain line has neither and gets the standard arrow. Going through Line
    // therefore forgets a special head style.
    const core::ArrowHead head = a.end_head != core::ArrowHead::None     ? a.end_head
                                 : a.start_head != core::ArrowHead::None ? a.start_head
                                                                         : core::ArrowHead::Arrow;
    switch (segment) {
        case 0: a.start_head = a.end_head = core::ArrowHead::None; break;
        // One head always means the end, so a head that sat only at the start moves over.
        case 1:
            a.start_head = core::ArrowHead::None;
            a.end_head = head;
            break;
        // Both ends get the same style, even if they differed before. Index 2 and anything higher
        // land here.
        default: a.start_head = a.end_head = head; break;
    }
}

bool object_controls(core::Object& edited, const std::vector<core::Color>& my_colors,
                     const StyleBarColors& c, bool tool_mode) {
    bool changed = false;
    float spacing = 0;  // the first group follows the title at the bar's spacing
    const auto group = [&] {
        const float s = spacing;
        spacing = k_group_spacing;
        return s == 0 ? k_group_spacing : s;
    };

    // Kinds without a primary colour get no swatches.
    if (auto colour = edited.kind.primary_color()) {
        bool picked = false;
        core::Color value = *colour;
        ImGui::SameLine(0, group());
        // The empty item carries the group gap, because the first swatch is placed with no spacing
        // of its own.
        ImGui::Dummy(ImVec2(0, 0));
        swatches(my_colors, value, c, picked);
        if (picked) {
            // Written only after a pick, so merely drawing the swatches leaves the object as it
            // was.
            core::tools::set_primary_color(edited.kind, value);
            changed = true;
        }
    }

    // Both the range and the field must exist; if either is missing the row is left out.
    if (auto spec = slider_spec(edited)) {
        if (float* field = slider_field(edited)) {
            // The slider works on a copy, and the field is written only when the slider reports a
            // change.
            float v = *field;
            if (slider_row("size", v, *spec, c, group(), c.primary)) {
                *field = v;
                changed = true;
            }
        }
    }

    // Each branch adds the one segmented control that suits its kind; pens, stamps, simplify
    // objects and images have none.
    std::visit(
        [&](auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, core::ArrowObj>) {
                static constexpr std::array<std::string_view, 3> heads = {"Line", "Arrow", "Double"};
                next_bar_item(group(), 24);
                const SegmentClick click = segmented("heads", heads, arrow_head_count(k), c);
                if (click.clicked) {
                    // Compares the whole arrow, so clicking the current segment normally counts as
                    // no change. An arrow with a head only at its start is different: a click on
                    // the already marked Arrow segment moves the head to the end, and that is
                    // reported.
                    const core::ArrowObj before = k;
                    set_arrow_heads(k, click.index);
                    changed = changed || !(before == k);
                }
            } else if constexpr (std::is_same_v<K, core::ShapeObj>) {
                // `|=` on the right-hand call draws the control in every case; a short-circuiting
                // `||` would drop it from the bar in a frame where something else had changed.
                changed |= pick_item("shape", k.shape, k_shapes, c, group());
            } else if constexpr (std::is_same_v<K, core::TextObj>) {
                changed |= pick_item("align", k.style.align, k_aligns, c, group());
            } else if constexpr (std::is_same_v<K, core::CalloutObj>) {
                changed |= pick_item("callout", k.shape, k_callouts, c, group());
            } else if constexpr (std::is_same_v<K, core::StepObj>) {
                changed |= pick_item("sequence", k.sequence, k_sequences, c, group());
            } else if constexpr (std::is_same_v<K, core::HighlighterObj>) {
                // The mode is offered only for the tool's prototype, not for a highlighter already
                // on the image.
                if (tool_mode) changed |= pick_item("mode", k.mode, k_highlights, c, group());
            } else if constexpr (std::is_same_v<K, core::BlurObj>) {
                next_bar_item(group(), 24);
                const SegmentClick click = segmented("blur", k_blur_mode_labels, k.mode.index(), c);
                // Clicking the current mode is ignored, because assigning it again would replace
                // whatever values the mode holds.
                if (click.clicked && click.index != k.mode.index()) {
                    k.mode = picked_blur_mode(click.index);
                    changed = true;
                }
            } else if constexpr (std::is_same_v<K, core::MagnifyObj> ||
                                 std::is_same_v<K, core::SpotlightObj>) {
                next_bar_item(group(), 24);
                changed |= region_pick("region", k.shape, c);
            }
        },
        edited.kind.base());

    // Highlighters, blurs and spotlights get no shadow switch; for the other kinds it is the last
    // group.
    const bool shadowless = std::holds_alternative<core::HighlighterObj>(edited.kind) ||
                            std::holds_alternative<core::BlurObj>(edited.kind) ||
                            std::holds_alternative<core::SpotlightObj>(edited.kind);
    if (!shadowless) {
        bar_text("Shadow", c.secondary, group());
        next_bar_item(k_row_spacing, 16);
        bool on = edited.shadow.has_value();
        if (toggle_switch("shadow", on, c)) {
            // Only the presence of a shadow can be switched here. Turning a customised shadow off
            // and on again brings back the standard one, not the former settings.
            if (on)
                edited.shadow = core::tools::standard_shadow();
            else
                edited.shadow.reset();
            changed = true;
        }
    }
    return changed;
}

std::optional<std::size_t> crop_aspect_index(
    const std::optional<std::pair<std::uint32_t, std::uint32_t>>& aspect) {
    // No ratio stands for "Free", which is segment 0.
    if (!aspect) return 0;
    for (std::size_t i = 0; i < k_aspect_values.size(); ++i)
        if (k_aspect_values[i] == *aspect) return i + 1;
    return std::nullopt;
}

void tool_controls(core::Tool tool, editor::EditorDoc& doc, core::ToolSettings& s,
                   const std::vector<core::Color>& my_colors, const StyleBarColors& c,
                   std::vector<Action>& actions) {
    using core::Tool;
    const auto hint = [&](std::string_view text) { bar_text(text, c.hint, k_group_spacing); };
    // Reads the current text colour of the interface as floats and turns it into bytes, rounding
    // to the nearest, so 0.5 becomes 128. The alpha is applied afterwards to the whole colour. The
    // lambda runs once, right here.
    const Color32 default_text = [] {
        const ImVec4 v = ImGui::GetStyleColorVec4(ImGuiCol_Text);
        const auto b = [](float x) {
            return static_cast<std::uint8_t>(std::clamp(x, 0.0f, 1.0f) * 255.0f + 0.5f);
        };
        return shell::multiply(rgb(b(v.x), b(v.y), b(v.z)), v.w);
    }();
    // The slider needs a float, so the byte is copied out and written back only on a change; a
    // stored value above 128 stays as it is until the slider is moved. The row passes its own text
    // because the spec has no unit, and the usual format would leave a space at the end.
    const auto tolerance_row = [&](std::uint8_t& tolerance) {
        float v = tolerance;
        if (slider_row("tolerance", v, SliderSpec{"Tolerance", 0, 128, 1, ""}, c, k_group_spacing,
                       default_text, fmt::format("{:.0f}", v)))
            tolerance = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    };
    // Places a button 24 high and returns whether it was clicked.
    const auto pill = [&](std::string_view text, bool enabled, float spacing) {
        next_bar_item(spacing, 24);
        return shell::pill_button(text, c.button, shell::enabled_if(enabled), 24).clicked;
    };

    switch (tool) {
        case Tool::Pointer:
            hint("Click an annotation to change its style, or pick a tool to draw.");
            return;
        case Tool::Fill: {
            // A solid paint shows its colour and a gradient its first stop; a gradient without
            // stops shows opaque black.
            core::Color colour = std::visit(
                [](const auto& p) -> core::Color {
                    using P = std::decay_t<decltype(p)>;
                    if constexpr (std::is_same_v<P, core::SolidPaint>)
                        return p.color;
                    else
                        return p.stops.empty() ? core::Color{0, 0, 0, 255} : p.stops.front().color;
                },
                s.fill_paint.base());
            bool picked = false;
            ImGui::SameLine(0, k_group_spacing);
            ImGui::Dummy(ImVec2(0, 0));
            swatches(my_colors, colour, c, picked);
            // In a gradient only the first stop takes the new colour and the others stay. A
            // gradient without stops is left unchanged.
            if (picked)
                std::visit(
                    [&](auto& p) {
                        using P = std::decay_t<decltype(p)>;
                        if constexpr (std::is_same_v<P, core::SolidPaint>)
                            p.color = colour;
                        else if (!p.stops.empty())
                            p.stops.front().color = colour;
                    },
                    static_cast<core::Paint::variant&>(s.fill_paint));
            tolerance_row(s.fill_tolerance);
            return;
        }
        case Tool::Move:
            hint("Click an element in the image and drag it; the background is filled in.");
            return;
        case Tool::Selection:
            (void)pick_item("selection", s.selection_shape, k_selections, c, k_group_spacing);
            hint("Shift adds, Option/Alt subtracts.");
            return;
        case Tool::MagicWand: {
            tolerance_row(s.wand_tolerance);
            bar_text("Contiguous", c.secondary, k_group_spacing);
            next_bar_item(k_row_spacing, 16);
            // The switch writes straight into the settings, so its result is not needed.
            toggle_switch("contiguous", s.wand_contiguous, c);
            return;
        }
        case Tool::Crop: {
            next_bar_item(k_group_spacing, 24);
            // A stored ratio that is not among the labels leaves every segment unmarked until one
            // is clicked.
            const SegmentClick click = segmented("aspect", k_aspects, crop_aspect_index(s.crop_aspect), c);
            if (click.clicked) {
                // Index 0 clears the ratio; the others are shifted by one, so segment 3 stores
                // value 2, which is 16:9.
                if (click.index == 0)
                    s.crop_aspect.reset();
                else
                    s.crop_aspect = k_aspect_values[click.index - 1];
            }
            // Shows the size of the crop rectangle in whole pixels, or that of the full image
            // while there is none.
            std::uint32_t w = doc.document.base.width(), h = doc.document.base.height();
            if (doc.crop) {
                w = saturate_round<std::uint32_t>(doc.crop->w);
                h = saturate_round<std::uint32_t>(doc.crop->h);
            }
            bar_text(fmt::format("{} \xC3\x97 {} px", w, h), c.secondary, k_group_spacing);
            if (pill("Crop", true, k_group_spacing)) actions.emplace_back(vocabulary::action::Crop{});
            // Drops the rectangle directly, without an action, and is enabled only while one
            // exists. The size shown in this frame was read before, so it changes in the next one.
            if (pill("Cancel", doc.crop.has_value(), 6)) doc.crop.reset();
            return;
        }
        case Tool::CutOut:
            (void)pick_item("cut", s.cut_style, k_cuts, c, k_group_spacing);
            hint("Drag across the image to remove a strip.");
            return;
        case Tool::Eraser: {
            // Edited as a copy and stored only when the slider reports a change.
            float v = s.eraser_width;
            if (slider_row("eraser", v, SliderSpec{"Size", 2, 200, 1, "px"}, c, k_group_spacing,
                           default_text))
                s.eraser_width = v;
            bar_text("Square", c.secondary, k_group_spacing);
            next_bar_item(k_row_spacing, 16);
            toggle_switch("square", s.eraser_square, c);
            return;
        }
        case Tool::GrabText:
            hint("Drag over text to recognize it.");
            if (pill("Grab All Text", true, k_group_spacing))
                actions.emplace_back(vocabulary::action::GrabText{});
            return;
        case Tool::EditText:
            hint("Click text in the image to edit it.");
            return;
        // These tools are listed by name instead of under a default, so a compiler that warns
        // about unhandled enum values can point out a newly added tool.
        case Tool::Arrow:
        case Tool::Line:
        case Tool::Text:
        case Tool::Callout:
        case Tool::Shape:
        case Tool::Stamp:
        case Tool::Blur:
        case Tool::Simplify:
        case Tool::Step:
        case Tool::Magnify:
        case Tool::Spotlight:
        case Tool::Pen:
        case Tool::Highlighter:
            return;  // drawing tools edit their prototype with object_controls
    }
}

}  // namespace qy::app::panels
