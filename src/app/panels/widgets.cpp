#include "app/panels/widgets.hpp"

#include "app/frame/items.hpp"
#include "app/panels/style_editing.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

namespace qy::app::panels {
namespace {

std::uint8_t channel(float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// Names without the "##" part ImGui hides.
std::string_view shown(const char* label) {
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
    const char* format = hi - lo <= 10.0f ? "%.2f" : "%.1f";
    const float width = std::max(60.0f, ImGui::GetContentRegionAvail().x * 0.6f);
    ImGui::SetNextItemWidth(width);
    const float before = value;
    bool changed = ImGui::SliderFloat(label, &value, lo, hi, format, ImGuiSliderFlags_AlwaysClamp);
    note_frame(shown(label), width);
    if (!std::isfinite(value)) value = lo;
    value = std::clamp(value, lo, hi);
    return changed && value != before;
}

bool slider_int(const char* label, int& value, int lo, int hi) {
    const float width = std::max(60.0f, ImGui::GetContentRegionAvail().x * 0.6f);
    ImGui::SetNextItemWidth(width);
    const int before = value;
    bool changed = ImGui::SliderInt(label, &value, lo, hi, "%d", ImGuiSliderFlags_AlwaysClamp);
    note_frame(shown(label), width);
    value = std::clamp(value, lo, hi);
    return changed && value != before;
}

void wrap_same_line(float next_width) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float last = ImGui::GetItemRectMax().x;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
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
    if (width > 0) ImGui::SetNextItemWidth(width);
    const std::string combo = std::string("##") + id;
    const bool open = ImGui::BeginCombo(combo.c_str(), preview.c_str());
    frame::note_item(id);
    if (open) {
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const std::string text(labels[i]);
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(text.c_str(), i == current) && i != current) {
                current = i;
                changed = true;
            }
            frame::note_item(std::string(id) + ":" + text);
            if (i == current) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return changed;
}

bool text_field(const char* id, std::string& text, float width, const char* hint) {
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
    if (tooltip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
    return clicked;
}

void heading(std::string_view text) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    frame::note_item("heading:" + std::string(text));
}

void caption(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::SetWindowFontScale(0.85f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleColor();
    frame::note_item(text);
}

void hint(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    frame::note_item(text);
}

void label(std::string_view text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    frame::note_item(text);
}

}  // namespace qy::app::panels
