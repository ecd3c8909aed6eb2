/*
 * Wraps ImGui items for use in dialog bodies. The drawing functions submit an item, report its
 * text, label or id through frame::note_item and return whether it was clicked or changed. The
 * text fields let ImGui edit a std::string's own buffer, with grow_string keeping string and
 * buffer in step. The drag fields edit a copy and write it back only when the clamped result
 * differs.
 */
#include "app/dialogs/body.hpp"

#include "app/frame/items.hpp"
#include "app/shell/theme.hpp"

#include <algorithm>
#include <cstdio>

namespace qy::app::dialogs {

// The false argument turns off key repeat, so holding Enter down counts as one press.
bool enter_pressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

void heading(std::string_view text) {
    shell::push_font(shell::bold(15));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopFont();
    frame::note_item(text);
}

void weak_label(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    frame::note_item(text);
}

bool button(const char* label, ImVec2 size) {
    const bool clicked = ImGui::Button(label, size);
    frame::note_item(label);
    return clicked;
}

// Both positions are worked out before anything is drawn. With the right edge at 400, an 80 wide
// primary, a 60 wide Cancel and a spacing of 8, the primary starts at 320 and Cancel at 252.
ButtonRow buttons(std::string_view primary) {
    ImGui::Dummy(ImVec2(0, 8));
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::string label(primary);
    const ImVec2 text = ImGui::CalcTextSize(label.c_str());
    const ImVec2 primary_size(std::max(80.0f, text.x + style.FramePadding.x * 2),
                              std::max(26.0f, text.y + style.FramePadding.y * 2));
    const float cancel_w = ImGui::CalcTextSize("Cancel").x + style.FramePadding.x * 2;
    // Right to left: the primary at the right edge, Cancel before it.
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float primary_x = right - primary_size.x;
    const float cancel_x = primary_x - style.ItemSpacing.x - cancel_w;
    const float row_y = ImGui::GetCursorPosY();
    const float cancel_h = ImGui::GetFrameHeight();
    ButtonRow row;
    // Centres Cancel on a taller primary: heights of 26 and 20 move it down by 3.
    ImGui::SetCursorPos(ImVec2(cancel_x, row_y + (primary_size.y - cancel_h) / 2));
    row.cancel = button("Cancel");
    ImGui::SetCursorPos(ImVec2(primary_x, row_y));
    ImGui::PushStyleColor(ImGuiCol_Text, shell::to_imgui(shell::current().active.text));
    row.primary = button(label.c_str(), primary_size);
    ImGui::PopStyleColor();
    // Keys are added to the clicks, so both flags can be true in one frame and the caller's order
    // of tests decides.
    row.primary = row.primary || enter_pressed();
    row.cancel = row.cancel || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    return row;
}

namespace {
// ImGui edits the string's own buffer, grown as the text grows.
int grow_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* str = static_cast<std::string*>(data->UserData);
        // Resizing may move the string's storage, so ImGui must be given the new address before it
        // writes on.
        str->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = str->data();
    }
    return 0;
}
}  // namespace

bool input_text(const char* id, std::string& text, float width, ImGuiInputTextFlags flags) {
    if (width > 0) ImGui::SetNextItemWidth(width);
    // The size ImGui is told includes the terminating zero, which std::string keeps beyond its
    // capacity, hence the + 1.
    const bool changed = ImGui::InputText(id, text.data(), text.capacity() + 1,
                                          flags | ImGuiInputTextFlags_CallbackResize, grow_string, &text);
    frame::note_item(id);
    return changed;
}

bool input_text_hint(const char* id, const char* hint, std::string& text, float width,
                     ImGuiInputTextFlags flags) {
    if (width > 0) ImGui::SetNextItemWidth(width);
    const bool changed =
        ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1,
                                 flags | ImGuiInputTextFlags_CallbackResize, grow_string, &text);
    frame::note_item(id);
    return changed;
}

bool text_area(const char* id, std::string& text, ImVec2 size) {
    const bool changed = ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1, size,
                                                   ImGuiInputTextFlags_CallbackResize, grow_string, &text);
    frame::note_item(id);
    return changed;
}

// A value that arrives outside lo..hi is corrected and reported as a change even if nobody touched
// the field: 5 in a range of 16..8000 becomes 16 and returns true.
bool drag_u32(const char* id, std::uint32_t& value, std::uint32_t lo, std::uint32_t hi,
              const char* format, float width) {
    ImGui::SetNextItemWidth(width);
    std::uint32_t v = value;
    ImGui::DragScalar(id, ImGuiDataType_U32, &v, 1.0f, &lo, &hi, format,
                      ImGuiSliderFlags_AlwaysClamp);
    frame::note_item(id);
    v = std::clamp(v, lo, hi);
    if (v == value) return false;
    value = v;
    return true;
}

bool drag_float(const char* id, float& value, float lo, float hi, const char* format,
                float width) {
    ImGui::SetNextItemWidth(width);
    float v = value;
    ImGui::DragFloat(id, &v, 0.5f, lo, hi, format, ImGuiSliderFlags_AlwaysClamp);
    frame::note_item(id);
    v = std::clamp(v, lo, hi);
    if (v == value) return false;
    value = v;
    return true;
}

bool choice(const char* label, bool selected) {
    // Measures the label without its "##" part; given this size, the selectable covers just its
    // text, so several choices fit on one line.
    const ImVec2 size = ImGui::CalcTextSize(label, nullptr, true);
    const bool clicked = ImGui::Selectable(label, selected, 0, size);
    frame::note_item(label);
    return clicked;
}

}  // namespace qy::app::dialogs
