/*
 * Applies the edits made in the Preferences window straight to the live settings. The free
 * functions each normalise or reset one part of them, while the AppModel members handle the two
 * folders picked through the desktop's chooser. choose_folder only sends a request tagged with its
 * purpose; the answer comes back later through folder_chosen, which stores the path or passes it
 * to change_library. The library folder setting moves only after the new library has opened, so
 * the setting and the library in use stay in step.
 */
#include "app/model/preferences.hpp"

#include "app/model/app_model.hpp"
#include "core/basics/log.hpp"
#include "core/model/presets.hpp"
#include "core/model/tools.hpp"

namespace qy::app::model {

namespace preferences {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Trimming moves only the ends of the view; a string is built once, from what is left. " Ctrl+P "
// is stored as "Ctrl+P", and "no shortcut" is always an empty optional, not an empty string.
void set_hotkey(core::CapturePreset& preset, std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (text.empty())
        preset.hotkey.reset();
    else
        preset.hotkey = std::string(text);
}

void set_autodelete(shell::Settings& settings, bool on) {
    if (on)
        settings.autodelete_days = k_autodelete_default;
    else
        settings.autodelete_days.reset();
}

void reset_quick_styles(shell::Settings& settings) {
    settings.quick_styles = core::tools::default_quick_styles();
    settings.current_styles.clear();
}

void restore_default_presets(shell::Settings& settings) { settings.presets = core::CapturePreset::defaults(); }

}  // namespace preferences

void AppModel::choose_folder(FolderPurpose purpose) {
    FileDialogs::FolderRequest request;
    switch (purpose) {
        case FolderPurpose::DefaultSaveFolder:
            request.title = "Default Save Folder";
            request.folder = settings.default_save_folder;
            break;
        case FolderPurpose::LibraryFolder:
            request.title = "Library Folder";
            // The library root is a plain string whose empty value means unset, so the request
            // then keeps no folder and the chooser opens at its default.
            if (!settings.library_root.empty()) request.folder = settings.library_root;
            break;
    }
    (void)files.ask_folder(file_request::ChooseFolder{purpose}, request);
}

void AppModel::folder_chosen(FolderPurpose purpose, const std::string& path) {
    // An answer after Preferences closed changes nothing.
    if (!dialog || !std::holds_alternative<dialog::Preferences>(*dialog)) return;
    switch (purpose) {
        case FolderPurpose::DefaultSaveFolder:
            settings.default_save_folder = path;
            return;
        case FolderPurpose::LibraryFolder:
            change_library(path);
            return;
    }
}

void AppModel::change_library(const std::filesystem::path& root) {
    // The default opener is filled in only when none was supplied, so an injected one wins.
    if (!services.open_library) services.open_library = model::open_library;
    auto opened = services.open_library(root);
    if (!opened) {
        // The library in use stays, and so does the folder it lives in: a
        // program without one would lose every later capture at exit.
        log::error("quillotype::app", "library unavailable: {}", opened.error().to_string());
        toast("library unavailable: " + opened.error().to_string());
        return;
    }
    replace_library(std::move(*opened));
    settings.library_root = root.string();
}

}  // namespace qy::app::model
