/*
 * Draws the dialogs that inform the user or ask before quitting. Each body runs once a frame and
 * closes its dialog by clearing `b.keep`. The buttons that end the program also set
 * `quit_confirmed` on the model and ask the window to close through the frame context; saving is
 * only queued as an action here and happens later in the frame. Texts and keys are also passed to
 * frame::note_item as they are drawn.
 */
#include "app/dialogs/other_dialogs.hpp"

#include "app/frame/frame.hpp"
#include "app/frame/items.hpp"
#include "app/menus/shortcuts.hpp"
#include "app/model/app_model.hpp"
#include "app/shell/theme.hpp"
#include "app/shell/util.hpp"
#include "core/model/capture_metadata.hpp"

#include <fmt/format.h>

#include <imgui.h>

#include <algorithm>

namespace qy::app::dialogs {

namespace dialog = vocabulary::dialog;
namespace action = vocabulary::action;

void unsaved_changes(const Body& b, dialog::UnsavedChanges& d) {
    heading("Unsaved Changes");
    // The wrap position is measured from the window's left edge, not from the cursor, so adding
    // the cursor's x gives a column 420 pixels wide.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
    const std::string text = fmt::format(
        "{} file(s) have unsaved changes. Captures are always kept in the Library, but changes "
        "to opened files will be lost.",
        d.count);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    frame::note_item(text);
    ImGui::Dummy(ImVec2(0, 8));
    if (button("Save All & Quit")) {
        // The saves run with the frame's commands, before the window closes;
        // one that fails takes the confirmation back.
        b.actions.emplace_back(action::SaveAll{});
        b.app.quit_confirmed = true;
        b.context.close();
        b.keep = false;
    }
    ImGui::SameLine();
    // Same steps as above but without queuing SaveAll, so the unsaved changes are dropped.
    if (button("Quit Without Saving")) {
        b.app.quit_confirmed = true;
        b.context.close();
        b.keep = false;
    }
    ImGui::SameLine();
    if (button("Cancel")) b.keep = false;
}

void about(const Body& b) {
    heading("Quillotype");
    ImGui::TextUnformatted(k_about_version);
    frame::note_item(k_about_version);
    ImGui::TextUnformatted("Screen capture, annotation and recording, with a library of every capture.");
    weak_label(core::default_os_name().c_str());
    shell::push_font({11, shell::Family::Proportional});
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
    // TextColored takes a format string, so the text is passed as an argument to "%s" and a
    // percent sign in it would do no harm.
    ImGui::TextColored(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), "%s",
                       "Interface font: Inter, by Rasmus Andersson and the Inter project authors, "
                       "under the SIL Open Font License 1.1.");
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, 8));
    if (button("Close")) b.keep = false;
}

void message(const Body& b, dialog::Message& d) {
    heading(d.title);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
    // Drawn unformatted because the message comes from elsewhere and may contain percent signs.
    ImGui::TextUnformatted(d.message.c_str());
    ImGui::PopTextWrapPos();
    frame::note_item(d.message);
    ImGui::Dummy(ImVec2(0, 8));
    // The button has to stand first: with the operands swapped, pressing Enter would skip the call
    // that draws it in that frame.
    if (button("OK") || enter_pressed()) b.keep = false;
}

void allow_screen_recording(const Body& b) {
    heading("Allow Screen Recording");
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
    ImGui::TextUnformatted("Until screen recording is allowed, captures show only the desktop "
                           "wallpaper.");
    ImGui::TextUnformatted("1. Open the system's privacy settings for screen and audio recording.");
    ImGui::TextUnformatted("2. Turn Quillotype on there.");
    ImGui::TextUnformatted("3. Quit and reopen Quillotype.");
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 8));
    // This desktop has no settings page for the permission: the button
    // leaves the dialog open, as it does where it opens one.
    button("Open System Settings");
    ImGui::SameLine();
    if (button("Quit & Reopen")) {
        // The relaunch is arranged before the window is asked to close. Unlike the unsaved-changes
        // dialog, this also sets `explicit_quit`.
        shell::relaunch_after_exit();
        b.app.quit_confirmed = true;
        b.app.explicit_quit = true;
        b.context.close();
        b.keep = false;
    }
    ImGui::SameLine();
    if (button("Not Now")) b.keep = false;
}

void keyboard_shortcuts(const Body& b) {
    heading("Keyboard Shortcuts");
    const auto rows = menus::shortcut_list();
    const shell::FontId mono{12, shell::Family::Monospace};
    // Wide enough for the longest description and keys side by side.
    float labels = 0, keys_w = 0;
    // The keys are measured in the monospace font they are drawn in below; with the default font
    // the column would come out at the wrong width.
    ImGui::PushFont(shell::font(mono));
    for (const auto& row : rows) keys_w = std::max(keys_w, ImGui::CalcTextSize(row.first.c_str()).x);
    ImGui::PopFont();
    for (const auto& row : rows) labels = std::max(labels, ImGui::CalcTextSize(row.second.c_str()).x);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Four cell paddings cover both sides of two columns. Room for the scrollbar is always
    // included, so the text is not squeezed when the list has to scroll.
    const float width = labels + keys_w + style.CellPadding.x * 4 + style.ItemSpacing.x +
                        style.ScrollbarSize + 8;
    // The list is as tall as its rows, up to 420 pixels. With a line height of 16 and a padding of
    // 2, 10 rows need 200 and fit in 204; 30 rows need 600, so the height stays at 420 and the
    // list scrolls.
    const float all = static_cast<float>(rows.size()) * (ImGui::GetTextLineHeight() + style.CellPadding.y * 2);
    ImGui::BeginChild("##sc-scroll", ImVec2(width, std::min(420.0f, all + 4)), false);
    if (ImGui::BeginTable("sc", 2, ImGuiTableFlags_SizingFixedFit)) {
        // The pairs hold the keys first, but the table shows the description on the left.
        for (const auto& [keys, label] : rows) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(label.c_str());
            ImGui::TableNextColumn();
            shell::push_font(mono);
            ImGui::TextUnformatted(keys.c_str());
            ImGui::PopFont();
            frame::note_item(keys);
        }
        // EndTable may be called only if BeginTable returned true, whereas EndChild must follow
        // BeginChild in every case.
        ImGui::EndTable();
    }
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0, 8));
    if (button("Close")) b.keep = false;
}

}  // namespace qy::app::dialogs
