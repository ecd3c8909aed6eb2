/*
 * Draws what the user sees when no document is shown, plus the short messages that float over the
 * window, using Dear ImGui calls that must run inside a frame. The two central views share one
 * layout: a spacer pushes the block towards the middle, then centred lines follow with item
 * spacing set to zero, so the fixed spacers alone set the vertical gaps. A clicked button carries
 * out nothing itself; it appends its command to the caller's list, which the frame runs after
 * drawing. The toasts take a separate path: they come from the model's list and are drawn in a
 * window of their own.
 */
#include "app/application/empty_state.hpp"

#include "app/application/quillotype_app.hpp"

#include "app/frame/items.hpp"
#include "app/shell/palette.hpp"
#include "app/shell/fallback_glyphs.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace qy::app::application {

using vocabulary::Action;
namespace action = vocabulary::action;

namespace {

// One line of text at a font size, centred in the column.
void centred_text(std::string_view text, shell::FontId font, shell::Color32 color) {
    // Measures and draws with an explicit font and size, so the font stack stays as it is. The end
    // pointer goes along because a string_view need not end in a null byte.
    ImFont* f = shell::font(font);
    const ImVec2 size = f->CalcTextSizeA(font.size, FLT_MAX, 0.0f, text.data(),
                                         text.data() + text.size());
    const float avail = ImGui::GetContentRegionAvail().x;
    // A 150 wide text in a 400 wide column moves right by 125. Text wider than the column gets 0,
    // so its start stays visible.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((avail - size.x) / 2, 0.0f));
    // Read before the Dummy, which moves the cursor on. The Dummy reserves the space in the
    // layout, as drawing through the draw list reserves none.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    ImGui::GetWindowDrawList()->AddText(f, font.size, at, shell::to_imgui(color), text.data(),
                                        text.data() + text.size());
}

}  // namespace

// The values fill the struct by position, so their order must match the order of its fields.
EmptyStateColors EmptyStateColors::for_theme(bool dark) {
    const shell::UiPalette p = shell::ui_palette(dark);
    return {p.entry(shell::k_palette_text), p.entry(shell::k_palette_secondary_text),
            p.entry(shell::k_palette_hint), p.entry(shell::k_palette_secondary_button)};
}

void empty_state(const EmptyStateColors& colors, std::vector<Action>& actions) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    // With 600 left the spacer is 220. With 150 left the sum gives -5, so the minimum of 12
    // applies.
    ImGui::Dummy(ImVec2(0, std::max(ImGui::GetContentRegionAvail().y / 2 - 80, 12.0f)));
    centred_text("No capture open", {20}, colors.title);
    ImGui::Dummy(ImVec2(0, 2));
    centred_text("Take a capture, open an image, or drop files here.", {13}, colors.subtitle);
    ImGui::Dummy(ImVec2(0, 14));

    struct Button {
        const char* label;
        bool prominent;
        Action action;
    };
    const Button buttons[] = {
        {"Capture", true, action::RepeatLastCapture{}},
        {"Open…", false, action::Open{}},
        {"New Image…", false, action::NewImage{}},
        {"Paste", false, action::NewFromClipboard{}},
    };
    constexpr float gap = 8;
    // Three gaps separate four buttons; this factor must change with the number of buttons. The
    // full row width is needed before the first button is drawn, since it sets where the row
    // starts.
    float row = gap * 3;
    const auto fill = [&](const Button& b) {
        return b.prominent ? shell::k_prominent : colors.secondary_button;
    };
    for (const auto& b : buttons) row += shell::pill_width(b.label, fill(b));
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                         std::max((ImGui::GetContentRegionAvail().x - row) / 2, 0.0f));
    bool first = true;
    for (const auto& b : buttons) {
        if (!first) ImGui::SameLine(0, gap);
        first = false;
        // The command is copied, as the table is const.
        if (shell::pill_button(b.label, fill(b), shell::ButtonState::Enabled, 28).clicked)
            actions.push_back(b.action);
    }
    ImGui::Dummy(ImVec2(0, 10));
    centred_text("Recent captures are in the sidebar · double-click to reopen", {12},
                 colors.hint);
    ImGui::PopStyleVar();
}

void centred_note(std::string_view title, std::string_view text) {
    const auto colors = EmptyStateColors::for_theme(shell::current().dark);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::Dummy(ImVec2(0, std::max(ImGui::GetContentRegionAvail().y / 2 - 40, 12.0f)));
    centred_text(title, {20}, colors.title);
    ImGui::Dummy(ImVec2(0, 6));
    centred_text(text, {13}, colors.subtitle);
    ImGui::PopStyleVar();
}

// [SECTION] Toasts

void QuillotypeApp::show_toasts(frame::Context& context) {
    auto& toasts = model.toasts;
    // A toast whose end is exactly now is already dropped.
    std::erase_if(toasts, [&](const model::Toast& t) { return t.expires <= model.now(); });
    // Leaving here also skips the redraw request at the end, so an empty list causes no further
    // frames. It also keeps size() - 1 below from wrapping round.
    if (toasts.empty()) return;
    // Sized here, not by the toolkit's auto-fit, which places a new window
    // only on its second frame.
    constexpr float k_gap = 4, k_pad_x = 14, k_pad_y = 8;
    float width = 0, height = 0;
    for (const auto& t : toasts) {
        shell::want_glyphs(t.text);
        const ImVec2 text = ImGui::CalcTextSize(t.text.c_str());
        width = std::max(width, text.x + 2 * k_pad_x);
        height += text.y + 2 * k_pad_y;
    }
    height += k_gap * static_cast<float>(toasts.size() - 1);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The stack's lower edge stays 140 above the bottom: two toasts of height 32 with one gap make
    // 68, so on a 900 high display the top is at 692. Rounding down keeps the window on whole
    // pixels.
    const ImVec2 origin(std::floor(display.x / 2 - width / 2),
                        std::floor(display.y - 140 - height));
    ImGui::SetNextWindowPos(origin, ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::Begin("toasts", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav);
    // Repeated each frame, so a window that came to the front since then does not cover the
    // toasts. NoInputs lets clicks pass through to what lies below.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* list = ImGui::GetWindowDrawList();
    float y = origin.y;
    for (const auto& t : toasts) {
        // Must use the same measure and padding as the first pass, or a box would not fit the
        // window sized from it.
        const ImVec2 text = ImGui::CalcTextSize(t.text.c_str());
        const ImVec2 box(text.x + 2 * k_pad_x, text.y + 2 * k_pad_y);
        const ImVec2 at(std::floor(display.x / 2 - box.x / 2), y);
        list->AddRectFilled(at, ImVec2(at.x + box.x, at.y + box.y),
                            shell::to_imgui(shell::k_toast_fill), 8);
        list->AddText(ImVec2(at.x + k_pad_x, at.y + k_pad_y), IM_COL32_WHITE, t.text.c_str());
        frame::note_item(t.text, at, ImVec2(at.x + box.x, at.y + box.y), false, false);
        y += box.y + k_gap;
    }
    ImGui::End();
    // Must match the three style variables pushed above.
    ImGui::PopStyleVar(3);
    // Expiry is only checked when a frame is drawn, so this makes a toast go away without any user
    // input, about a quarter of a second late at most.
    context.request_redraw_after(0.25);
}

}  // namespace qy::app::application
