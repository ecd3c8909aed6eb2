/*
 * Wraps ImGui's immediate-mode widgets so that they look alike, record themselves by name and
 * report a change only on user input. The caller owns each value and passes it by reference;
 * nothing is kept here between frames. Both sliders share one template that hides ImGui's centred
 * number and paints its own, and the choice widgets work on an index. Recording follows the widget
 * directly, because the item queries used for it refer to the last item submitted.
 */
#include "app/panels/widgets.hpp"

#include "app/frame/items.hpp"
#include "app/panels/style_editing.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace qy::app::panels {
namespace {

// Clamps first, then rounds to nearest: 0.5 gives 127.5, then 128, and 1.2 gives 255. Rounding
// also lets a byte survive the trip through to_vec and back.
std::uint8_t channel(float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// Names without the "##" part ImGui hides.
std::string_view shown(const char* label) {
    // "Width##2" gives "Width", and "##size" gives an empty view. The view points into `label`, so
    // it must not outlive that string.
    std::string_view s(label);
    const auto hash = s.find("##");
    return hash == std::string_view::npos ? s : s.substr(0, hash);
}

// Records a slider by its frame, without the label beside it.
void note_frame(std::string_view label, float width) {
    const ImVec2 min = ImGui::GetItemRectMin();
    frame::note_item(label, min, ImVec2(min.x + width, ImGui::GetItemRectMax().y),
                     ImGui::IsItemHovered(), ImGui::IsItemClicked());
}

// One of the panels' sliders: ImGui's slider under an id of its own, its
// value drawn at the end of the track away from the handle (ImGui centres
// it, where the handle sits for a value half-way), then the label.
// `draw(id)` draws the slider; `value()` clamps the value and gives its text
// and its place on the track (0 to 1).
template <typename Draw, typename Value>
bool slider_frame(const char* label, float width, Draw draw, Value value) {
    // The same string goes to GetID and to `draw`, under the same ID stack, so the typing test
    // asks about this very slider.
    const std::string id = std::string("##") + label;
    // While Ctrl+click types a number, ImGui's own field shows it.
    const bool typing = ImGui::TempInputIsActive(ImGui::GetID(id.c_str()));
    ImGui::SetNextItemWidth(width);
    // Transparent text hides ImGui's own number. `typing` is sampled once before drawing, so push
    // and pop stay balanced even if typing begins during the draw.
    if (!typing) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 0));
    const bool changed = draw(id.c_str());
    if (!typing) ImGui::PopStyleColor();
    note_frame(shown(label), width);
    // Runs after the draw, so the text and position reflect this frame's input. It also clamps a
    // value that arrived out of range without any input.
    const auto [text, t] = value();
    if (!typing) {
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max(min.x + width, ImGui::GetItemRectMax().y);
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        const float pad = ImGui::GetStyle().FramePadding.x + 2;
        // For a track from 100 to 300 with a pad of 6 and text 30 wide, t = 0.25 puts the number
        // at 264 and t = 0.75 at 106. Exactly 0.5 counts as the right half, so the number goes
        // left.
        const ImVec2 at(t < 0.5f ? max.x - pad - size.x : min.x + pad,
                        min.y + (max.y - min.y - size.y) / 2);
        ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
        // The prefix keeps this entry apart from the slider's own. The number is only painted and
        // is no ImGui item, hence no hover or click.
        frame::note_item("value " + std::string(shown(label)), at,
                         ImVec2(at.x + size.x, at.y + size.y), false, false);
    }
    // A label with nothing before "##" gets no text and no extra spacing.
    if (const std::string_view visible = shown(label); !visible.empty()) {
        ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
        ImGui::TextUnformatted(visible.data(), visible.data() + visible.size());
    }
    return changed;
}

}  // namespace

ImVec4 to_vec(core::Color c) {
    return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

core::Color from_vec(const ImVec4& v) {
    return core::Color{channel(v.x), channel(v.y), channel(v.z), channel(v.w)};
}

bool color_row(const char* label, core::Color& color, CustomColors custom) {
    const bool changed =
        color_button(label, color, std::vector<core::Color>(custom.begin(), custom.end()));
    frame::note_item(label);
    return changed;
}

bool slider(const char* label, float& value, float lo, float hi) {
    // A range of 0 to 10 shows two decimals, a range of 0 to 100 only one.
    const char* format = hi - lo <= 10.0f ? "%.2f" : "%.1f";
    // With 200 available the track is 120 wide; with 80 the share would be 48, so the minimum of
    // 60 applies.
    const float width = std::max(60.0f, ImGui::GetContentRegionAvail().x * 0.6f);
    const float before = value;
    const bool changed = slider_frame(label, width, [&](const char* id) {
        return ImGui::SliderFloat(id, &value, lo, hi, format, ImGuiSliderFlags_AlwaysClamp);
    }, [&] {
        // Has to come before the clamp, which cannot repair a NaN because comparisons with it are
        // false. Infinity also ends at `lo`, even a positive one.
        if (!std::isfinite(value)) value = lo;
        value = std::clamp(value, lo, hi);
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        // An empty range would divide by zero, so its handle position is taken as 0.
        return std::pair{std::string(text), hi > lo ? (value - lo) / (hi - lo) : 0.0f};
    });
    // Input that ends at the old value, such as typing 50 when already at an upper limit of 10, is
    // not a change. Neither is a clamp without input.
    return changed && value != before;
}

bool slider_int(const char* label, int& value, int lo, int hi) {
    const float width = std::max(60.0f, ImGui::GetContentRegionAvail().x * 0.6f);
    const int before = value;
    const bool changed = slider_frame(label, width, [&](const char* id) {
        return ImGui::SliderInt(id, &value, lo, hi, "%d", ImGuiSliderFlags_AlwaysClamp);
    }, [&] {
        value = std::clamp(value, lo, hi);
        // Over 1 to 5, the value 2 lies at 0.25 and its number is drawn at the right; 3 lies at
        // 0.5 and its number goes left.
        const float t = hi > lo ? static_cast<float>(value - lo) / static_cast<float>(hi - lo) : 0.0f;
        return std::pair{std::to_string(value), t};
    });
    return changed && value != before;
}

void wrap_same_line(float next_width) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float last = ImGui::GetItemRectMax().x;
    // The content region is relative to the window, while item rectangles are in screen
    // coordinates, so the window position is added.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // With the last item ending at 180, spacing of 8 and a next width of 40, the item needs 228:
    // it fits a right edge of 230 but not 220. Without SameLine, ImGui starts a new line.
    if (last + style.ItemSpacing.x + next_width <= right) ImGui::SameLine();
}

bool choice_row(const char* id, std::span<const std::string_view> labels, std::size_t& current,
                bool wrap) {
    bool changed = false;
    ImGui::PushID(id);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::string text(labels[i]);
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        const float width = size.x + ImGui::GetStyle().FramePadding.x * 2;
        if (i > 0) {
            if (wrap)
                wrap_same_line(width);
            else
                ImGui::SameLine();
        }
        ImGui::PushID(static_cast<int>(i));
        // Selectable is called before the comparison, so the current entry is drawn too, but
        // clicking it reports no change.
        if (ImGui::Selectable(text.c_str(), i == current, 0, ImVec2(size.x, 0)) && i != current) {
            current = i;
            changed = true;
        }
        frame::note_item(text);
        ImGui::PopID();
    }
    ImGui::PopID();
    return changed;
}

bool drop_down(const char* id, std::span<const std::string_view> labels, std::size_t& current,
               float width) {
    bool changed = false;
    const std::string preview = current < labels.size() ? std::string(labels[current]) : "";
    // Zero and negative widths both leave ImGui's default in place.
    if (width > 0) ImGui::SetNextItemWidth(width);
    const std::string combo = std::string("##") + id;
    const bool open = ImGui::BeginCombo(combo.c_str(), preview.c_str());
    frame::note_item(id);
    // EndCombo may be called only when BeginCombo returned true, so it stays inside this branch.
    if (open) {
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const std::string text(labels[i]);
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(text.c_str(), i == current) && i != current) {
                current = i;
                changed = true;
            }
            frame::note_item(std::string(id) + ":" + text);
            // Gives the current entry the initial focus when the list opens.
            if (i == current) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return changed;
}

bool text_field(const char* id, std::string& text, float width, const char* hint) {
    // Negative widths pass through here, unlike in drop_down; ImGui measures them from the right
    // edge.
    if (width != 0) ImGui::SetNextItemWidth(width);
    const std::string field = std::string("##") + id;
    const bool changed = hint ? ImGui::InputTextWithHint(field.c_str(), hint, &text)
                              : ImGui::InputText(field.c_str(), &text);
    // The toolkit's buffer can leave its terminator in the string (after
    // deleting a character outside its 16-bit range): cut at the first NUL.
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    frame::note_item(id);
    return changed;
}

bool checkbox(const char* label, bool& value) {
    const bool changed = ImGui::Checkbox(label, &value);
    frame::note_item(shown(label));
    return changed;
}

bool toggle(const char* label, bool& value) {
    // Remembers the state from before the click, so the colour push and pop match.
    const bool on = value;
    if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    const bool clicked = ImGui::Button(label);
    if (on) ImGui::PopStyleColor();
    frame::note_item(shown(label));
    if (clicked) value = !value;
    return clicked;
}

bool button(const char* label, const char* tooltip) {
    const bool clicked = ImGui::Button(label);
    frame::note_item(shown(label));
    // The "%s" format keeps percent signs in the tooltip literal.
    if (tooltip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
    return clicked;
}

void heading(std::string_view text) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    // The prefix tells a heading apart from other widgets recorded with the same text.
    frame::note_item("heading:" + std::string(text));
}

void caption(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::SetWindowFontScale(0.85f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    // The scale belongs to the whole window, so later text would stay small without this. It
    // returns to 1, not to an earlier scale.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleColor();
    frame::note_item(text);
}

void hint(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    // Zero wraps at the right edge of the content region.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    frame::note_item(text);
}

void label(std::string_view text) {
    // Must come before the text; it lowers the baseline to match framed widgets on the same line.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    frame::note_item(text);
}

}  // namespace qy::app::panels
