// The settings file: lenient about missing keys, strict about everything
// else, repaired and migrated after reading, replaced whole on saving.

#include "app/shell/settings.hpp"

#include "app/shell/screen_region_json.hpp"

#include "core/model/effect_json.hpp"
#include "core/basics/file.hpp"
#include "core/json/json.hpp"
#include "core/basics/limits.hpp"
#include "core/basics/log.hpp"
#include "core/basics/utf8.hpp"
#include "core/model/object_json.hpp"
#include "core/model/presets_json.hpp"
#include "core/model/tools_json.hpp"

#include <mutex>

namespace qy::json {

template <>
struct Describe<app::shell::UiTheme> {
    static constexpr auto desc = enumeration<app::shell::UiTheme>("UiTheme", {"Dark", "Light", "System"});
};
template <>
struct Describe<app::shell::ZoomOnOpen> {
    static constexpr auto desc =
        enumeration<app::shell::ZoomOnOpen>("ZoomOnOpen", {"FitIfLarger", "ActualSize"});
};
template <>
struct Describe<app::shell::Favorite> {
    using T = app::shell::Favorite;
    static constexpr auto desc =
        record<T>("Favorite", req("tool", &T::tool), req("style", &T::style));
};
template <>
struct Describe<app::shell::Settings> {
    using T = app::shell::Settings;
    // Missing keys take the defaults, one field at a time.
    static app::shell::Settings initial() { return app::shell::Settings::make_default(); }
    static constexpr auto desc = record<T>(
        "Settings", def("theme", &T::theme),
        def("show_capture_window_on_start", &T::show_capture_window_on_start),
        def("library_root", &T::library_root), opt("autodelete_days", &T::autodelete_days),
        def("check_unsaved_on_quit", &T::check_unsaved_on_quit),
        def("run_in_background", &T::run_in_background),
        def("hide_while_capturing", &T::hide_while_capturing),
        def("show_magnifier", &T::show_magnifier), def("show_crosshairs", &T::show_crosshairs),
        def("show_capture_help", &T::show_capture_help),
        def("video_countdown", &T::video_countdown), def("video_hevc", &T::video_hevc),
        def("auto_start_recording", &T::auto_start_recording),
        def("scale_down_retina_on_share", &T::scale_down_retina_on_share),
        def("capture_sound", &T::capture_sound), def("canvas_color", &T::canvas_color),
        def("new_image_size", &T::new_image_size), def("new_image_color", &T::new_image_color),
        def("auto_expand_canvas", &T::auto_expand_canvas), def("show_tray", &T::show_tray),
        def("show_properties", &T::show_properties),
        def("show_effects_panel", &T::show_effects_panel), def("toolbar", &T::toolbar),
        def("favorites", &T::favorites), def("editor_zoom_on_open", &T::editor_zoom_on_open),
        opt("default_save_folder", &T::default_save_folder), def("file_pattern", &T::file_pattern),
        def("default_format", &T::default_format), def("jpeg_quality", &T::jpeg_quality),
        def("drag_format", &T::drag_format), def("presets", &T::presets),
        opt("last_preset", &T::last_preset), opt("last_region", &T::last_region),
        def("quick_styles", &T::quick_styles), def("current_styles", &T::current_styles),
        def("themes", &T::themes), def("tool_settings", &T::tool_settings),
        def("my_colors", &T::my_colors), def("recent_files", &T::recent_files),
        def("capture_counter", &T::capture_counter), def("share_programs", &T::share_programs),
        def("ftp_url", &T::ftp_url), def("ftp_user", &T::ftp_user),
        def("layout_version", &T::layout_version));
};

}  // namespace qy::json

namespace qy::app::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_target = "quillotype::settings";

// The path whose content could not be read this run, kept aside once
// before the first save replaces it.
std::mutex g_unreadable_lock;
std::optional<fs::path> g_unreadable;

using json::valid_utf8;

// JSON holds text only, so a path that is not UTF-8 cannot be stored. It is
// left out of the written copy (an empty library root and an absent save
// folder read back as their defaults) rather than stopping the whole save:
// each left-out entry is named in the returned list.
std::vector<std::string> leave_out_unstorable(Settings& s) {
    std::vector<std::string> left_out;
    auto note = [&](std::string_view what, const std::string& path) {
        left_out.push_back(fmt::format("{} {}", what, qy::lossy_utf8(path)));
    };
    if (!valid_utf8(s.library_root)) {
        note("library folder", s.library_root);
        s.library_root.clear();
    }
    if (s.default_save_folder && !valid_utf8(*s.default_save_folder)) {
        note("save folder", *s.default_save_folder);
        s.default_save_folder.reset();
    }
    std::erase_if(s.recent_files, [&](const std::string& p) {
        if (valid_utf8(p)) return false;
        note("recent file", p);
        return true;
    });
    for (auto& preset : s.presets) {
        for (auto& d : preset.share)
            if (auto* f = std::get_if<core::ShareDestination::File>(&d);
                f && f->folder && !valid_utf8(*f->folder)) {
                note("share folder", *f->folder);
                f->folder.reset();
            }
        std::erase_if(preset.share, [&](const core::ShareDestination& d) {
            const auto* p = std::get_if<core::ShareDestination::Program>(&d);
            if (!p || valid_utf8(p->program)) return false;
            note("share program", p->program);
            return true;
        });
    }
    std::erase_if(s.share_programs, [&](const std::string& p) {
        if (valid_utf8(p)) return false;
        note("share program", p);
        return true;
    });
    return left_out;
}

std::vector<core::Tool> previous_default_toolbar() {
    using core::Tool;
    return {Tool::Arrow,   Tool::Text,      Tool::Callout, Tool::Shape,
            Tool::Stamp,   Tool::Step,      Tool::Blur,    Tool::Highlighter,
            Tool::Magnify, Tool::Selection, Tool::Crop,    Tool::Simplify};
}

void repair_and_migrate(Settings& s) {
    if (s.presets.empty()) s.presets = core::CapturePreset::defaults();
    if (s.toolbar.empty()) s.toolbar = default_toolbar();
    for (auto& [tool, styles] : core::tools::default_quick_styles())
        s.quick_styles.try_emplace(tool, std::move(styles));
    if (s.themes.empty()) s.themes = core::Theme::builtin();
    if (s.my_colors.empty()) s.my_colors = default_colors();
    if (s.layout_version == 0) {
        s.show_properties = false;
        if (s.toolbar == previous_default_toolbar()) s.toolbar = default_toolbar();
    }
    s.layout_version = 1;
}

// Remembers a settings file that exists but did not read, so the first save
// keeps it aside instead of replacing it.
void remember_unreadable(const fs::path& path) {
    std::lock_guard guard(g_unreadable_lock);
    g_unreadable = path;
}

}  // namespace

Settings Settings::load() { return load_from(settings::settings_path()); }

Settings Settings::load_from(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)) || fs::is_directory(path, ec))
        return make_default();
    auto text = core::file::read_text(path, limits::k_max_settings_file_bytes);
    if (!text) {
        // Silent, but a file that is there and will not read (no permission,
        // far too large) is still what the user had.
        if (fs::is_regular_file(path, ec)) remember_unreadable(path);
        return make_default();
    }
    auto read = json::from_json<Settings>(*text);
    if (!read) {
        log::error(k_target, "settings at {} unreadable ({}); using defaults", path.string(),
                   read.error().to_string());
        remember_unreadable(path);
        return make_default();
    }
    Settings s = std::move(*read);
    repair_and_migrate(s);
    return s;
}

void Settings::save() const {
    // The reason is in the log; the settings in memory stay as they are.
    (void)save_to(settings::settings_path());
}

Result<void> Settings::save_to(const fs::path& path) const {
    auto failed = [&](Error e) -> Result<void> {
        log::error(k_target, "could not save settings to {}: {}", path.string(), e.to_string());
        return Failure{std::move(e).context(fmt::format("saving settings to {}", path.string()))};
    };
    if (path.empty()) return failed(error("no file name given"));
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    Settings storable = *this;
    const auto left_out = leave_out_unstorable(storable);
    for (const auto& entry : left_out)
        log::warn(k_target,
                  "settings serialize: left out the {}: path contains invalid UTF-8 characters",
                  entry);
    const std::string text = json::to_json(storable);
    {
        std::lock_guard guard(g_unreadable_lock);
        // Gone since it was read: nothing left to keep.
        if (g_unreadable && *g_unreadable == path && !fs::exists(fs::symlink_status(path, ec)))
            g_unreadable.reset();
        if (g_unreadable && *g_unreadable == path) {
            // What the user had is kept before the defaults replace it.
            auto copy = settings::keep_unreadable_copy(path);
            if (!copy) {
                // Rather lose this run's changes than what the user had; the
                // next save tries again.
                log::error(k_target,
                           "could not save settings to {}: the unreadable file could not be "
                           "kept ({})",
                           path.string(), copy.error().to_string());
                return Failure{std::move(copy).error().context("keeping the unreadable file")};
            }
            log::error(k_target, "kept the unreadable settings file as {}", copy->string());
            g_unreadable.reset();
        }
    }
    if (auto saved = core::file::replace(path, text, "json.tmp"); !saved)
        return failed(std::move(saved).error());
    return ok();
}

}  // namespace qy::app::shell
