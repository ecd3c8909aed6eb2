/*
 * Draws the Preferences window: a row of tab buttons, then the chosen tab in a scrolling child.
 * Each tab is a function that edits app.settings in place, with no Apply step and no copy to roll
 * back. Changes that need more than an assignment go through model::preferences, and folders are
 * chosen through the app model. The shortcuts tab also reports whether one of its fields is being
 * typed into, which the window passes on as app.hold_hotkeys. Closing the window saves the
 * settings.
 */
#include "app/dialogs/preferences.hpp"

#include "app/dialogs/body.hpp"
#include "app/frame/frame.hpp"
#include "app/frame/items.hpp"
#include "app/model/app_model.hpp"
#include "app/model/preferences.hpp"
#include "app/panels/style_editing.hpp"
#include "core/export/formats.hpp"

#include <fmt/format.h>

#include <imgui.h>

namespace qy::app::dialogs {

namespace {

namespace prefs = model::preferences;
using Purpose = model::FolderPurpose;

// The position of a name is the value kept in d.tab and must match the switch in
// preferences_window; Shortcuts, the last, is reached there through default.
constexpr const char* k_tabs[] = {"General", "Capture", "Editor", "Output", "Library", "Shortcuts"};

// Returns true only in the frame where the user toggles the box, which lets library_tab act once
// per change.
bool checkbox(const char* label, bool& value) {
    const bool changed = ImGui::Checkbox(label, &value);
    frame::note_item(label);
    return changed;
}

// Ends with SameLine, so the next widget drawn lands to the right of the text.
void label(const char* text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine();
}

void general_tab(shell::Settings& s) {
    label("Appearance");
    // The three choices act as one radio group: each shows as selected when it equals the stored
    // theme and overwrites it when picked.
    if (choice("Dark", s.theme == shell::UiTheme::Dark)) s.theme = shell::UiTheme::Dark;
    ImGui::SameLine();
    if (choice("Light", s.theme == shell::UiTheme::Light)) s.theme = shell::UiTheme::Light;
    ImGui::SameLine();
    if (choice("System", s.theme == shell::UiTheme::System)) s.theme = shell::UiTheme::System;
    checkbox("Show the Capture Window at start", s.show_capture_window_on_start);
    checkbox("Warn about unsaved files when quitting", s.check_unsaved_on_quit);
}

void capture_tab(shell::Settings& s) {
    checkbox("Hide Quillotype while capturing", s.hide_while_capturing);
    checkbox("Show magnifier", s.show_magnifier);
    checkbox("Show crosshairs", s.show_crosshairs);
    checkbox("Show capture help", s.show_capture_help);
    checkbox("Show 3-second countdown before recording", s.video_countdown);
    checkbox("Start recording immediately after selecting", s.auto_start_recording);
    checkbox("Scale down Retina/HiDPI images when sharing", s.scale_down_retina_on_share);
}

void editor_tab(shell::Settings& s) {
    panels::color_button("Default canvas color", s.canvas_color, s.my_colors);
    checkbox("Expand canvas automatically when objects move outside", s.auto_expand_canvas);
    checkbox("Select annotations after drawing", s.tool_settings.select_after_draw);
    label("Zoom when opening");
    if (choice("Fit if larger", s.editor_zoom_on_open == shell::ZoomOnOpen::FitIfLarger))
        s.editor_zoom_on_open = shell::ZoomOnOpen::FitIfLarger;
    ImGui::SameLine();
    if (choice("Actual size", s.editor_zoom_on_open == shell::ZoomOnOpen::ActualSize))
        s.editor_zoom_on_open = shell::ZoomOnOpen::ActualSize;
    label("New image size");
    drag_u32("##new-width", s.new_image_size.first, 1, 20000);
    ImGui::SameLine();
    ImGui::TextUnformatted("\u00D7");
    ImGui::SameLine();
    drag_u32("##new-height", s.new_image_size.second, 1, 20000);
    if (button("Reset Quick Styles")) prefs::reset_quick_styles(s);
}

void output_tab(model::AppModel& app) {
    shell::Settings& s = app.settings;
    label("Default save folder");
    // An unset folder is shown as "(ask)"; the setting itself stays empty.
    const std::string folder = s.default_save_folder ? *s.default_save_folder : "(ask)";
    ImGui::TextUnformatted(folder.c_str());
    frame::note_item(folder);
    ImGui::SameLine();
    // The purpose says which setting the folder is meant for; library_tab makes the same call with
    // LibraryFolder. Nothing is returned here, so the text above changes only once the setting
    // has.
    if (button("Choose\u2026")) app.choose_folder(Purpose::DefaultSaveFolder);
    label("File name pattern");
    input_text("##file-pattern", s.file_pattern, 280);
    weak_label("Tokens: {date} {time} {datetime} {app} {title} {type} {counter} {width} {height}");
    label("Default format");
    const std::string shown(core::export_::label(s.default_format));
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##def-fmt", shown.c_str())) {
        for (const core::ImageFormat f : core::export_::k_image_formats) {
            const std::string name(core::export_::label(f));
            if (ImGui::Selectable(name.c_str(), f == s.default_format)) s.default_format = f;
            frame::note_item(name);
        }
        ImGui::EndCombo();
    }
    frame::note_item("def-fmt");
    // The slider works on an int copy because the setting is 8 bits wide. It is stored only on a
    // change, after a clamp to 10 to 100, so the narrowing cast loses nothing.
    int quality = s.jpeg_quality;
    ImGui::SetNextItemWidth(240);
    if (ImGui::SliderInt("JPEG quality", &quality, 10, 100, "%d", ImGuiSliderFlags_AlwaysClamp))
        s.jpeg_quality = static_cast<std::uint8_t>(std::clamp(quality, 10, 100));
    frame::note_item("JPEG quality");
}

void library_tab(model::AppModel& app) {
    shell::Settings& s = app.settings;
    label("Library folder");
    ImGui::TextUnformatted(s.library_root.c_str());
    frame::note_item("library-root");
    if (button("Change\u2026")) app.choose_folder(Purpose::LibraryFolder);
    // The setting is an optional number of days, so the tick box works on a temporary bool and
    // set_autodelete turns the change into a value or none.
    bool on = s.autodelete_days.has_value();
    if (checkbox("Automatically delete captures older than", on)) prefs::set_autodelete(s, on);
    // Tests the setting again instead of the bool, since the toggle above may just have changed
    // it. This check also guards the dereference below.
    if (s.autodelete_days) {
        ImGui::SameLine();
        drag_u32("##days", *s.autodelete_days, 1, prefs::k_autodelete_max, "%u days");
    }
    weak_label("Flagged and pinned captures are never deleted automatically.");
}

// True while one of the shortcut fields is being typed into.
bool shortcuts_tab(shell::Settings& s) {
    ImGui::TextUnformatted("Global capture shortcuts (one per preset). Format: Ctrl+Shift+C, "
                           "Alt+F1, Cmd+Shift+4 \u2026");
    bool typing = false;
    if (ImGui::BeginTable("hk", 2, ImGuiTableFlags_SizingFixedFit)) {
        for (std::size_t i = 0; i < s.presets.size(); ++i) {
            core::CapturePreset& p = s.presets[i];
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(p.name.c_str());
            ImGui::TableNextColumn();
            // A copy of the stored value each frame.
            std::string text = p.hotkey.value_or("");
            // Every row uses the same "##hotkey" label, so the row index is pushed to keep the ids
            // apart; without it the fields would clash.
            ImGui::PushID(static_cast<int>(i));
            // While a field is active ImGui keeps the typed text in its own buffer, so rebuilding
            // the string from the preset each frame does not wipe out a shortcut that is still
            // being typed.
            if (input_text("##hotkey", text, 140)) prefs::set_hotkey(p, text);
            // IsItemActive asks about the last item drawn, so it has to come right after the
            // field. The result is gathered over the rows: one active field is enough.
            typing = typing || ImGui::IsItemActive();
            frame::note_item(fmt::format("hk-{}", i));
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // Drawn after the loop, when no reference into s.presets is held any more, so the list can be
    // replaced.
    if (button("Restore default presets")) prefs::restore_default_presets(s);
    return typing;
}

}  // namespace

bool preferences_window(model::AppModel& app, frame::Context& context,
                        vocabulary::dialog::Preferences& d) {
    // The content area's centre, less half the default size.
    const ImGuiViewport* view = ImGui::GetMainViewport();
    // WorkPos and WorkSize leave out the main menu bar. For a work area of 1280 by 800 at (0, 0)
    // the centre is (640, 400), which puts the window at (330, 170).
    const ImVec2 centre(view->WorkPos.x + view->WorkSize.x / 2, view->WorkPos.y + view->WorkSize.y / 2);
    ImGui::SetNextWindowPos(ImVec2(centre.x - k_preferences_width / 2,
                                   centre.y - k_preferences_height / 2),
                            ImGuiCond_Appearing);
    // Applied only when the window appears, as is the position, so moving or resizing it holds
    // while it stays open.
    ImGui::SetNextWindowSize(ImVec2(k_preferences_width, k_preferences_height),
                             ImGuiCond_Appearing);
    bool open = true;
    bool typing = false;
    // Begin returns false when nothing of the window would be visible. The contents are then
    // skipped and typing stays false, but End must still be called, so it stands outside the
    // block.
    if (ImGui::Begin("Preferences", &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        // Records the whole window, given by its top left and bottom right corners.
        frame::note_item("Preferences", ImGui::GetWindowPos(),
                         ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                                ImGui::GetWindowPos().y + ImGui::GetWindowHeight()),
                         ImGui::IsWindowHovered(), false);
        for (std::uint8_t i = 0; i < std::size(k_tabs); ++i) {
            if (i > 0) ImGui::SameLine();
            if (choice(k_tabs[i], d.tab == i)) d.tab = i;
        }
        ImGui::Separator();
        // A size of (0, 0) fills the rest of the window, so only the tab's contents scroll and the
        // tab buttons stay in place.
        ImGui::BeginChild("##prefs-scroll", ImVec2(0, 0), false);
        // Runs after the buttons, so a newly chosen tab is drawn in the same frame. Any value
        // above 4 shows the shortcuts.
        switch (d.tab) {
            case 0: general_tab(app.settings); break;
            case 1: capture_tab(app.settings); break;
            case 2: editor_tab(app.settings); break;
            case 3: output_tab(app); break;
            case 4: library_tab(app); break;
            default: typing = shortcuts_tab(app.settings); break;
        }
        ImGui::EndChild();
    }
    ImGui::End();
    // Set on every frame and from every tab, so the hold ends as soon as the field loses focus or
    // another tab is shown.
    app.hold_hotkeys = typing;
    (void)context;
    if (open) return true;
    app.save_settings_now();
    return false;
}

}  // namespace qy::app::dialogs
