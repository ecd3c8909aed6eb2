#pragma once
// The user's settings: the record with its defaults and small operations,
// and where the settings file and the configuration folder (which also holds
// the log file) live.

#include "core/basics/geom.hpp"
#include "core/export/formats.hpp"
#include "core/model/presets.hpp"
#include "core/model/tools.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qy::app::shell {

// Enumerators keep the names the settings file writes.
enum class UiTheme : std::uint8_t { Dark, Light, System };
enum class ZoomOnOpen : std::uint8_t { FitIfLarger, ActualSize };

// A favourite style of a tool.
struct Favorite {
    core::Tool tool = core::Tool::Arrow;
    core::QuickStyle style;
    bool operator==(const Favorite&) const = default;
};

inline constexpr std::size_t k_max_recent_files = 12;

// Every user setting, in the order of the settings file's keys. Paths are
// kept as the bytes the file system uses.
struct Settings {
    UiTheme theme = UiTheme::Dark;
    bool show_capture_window_on_start = true;
    std::string library_root;
    std::optional<std::uint32_t> autodelete_days;
    bool check_unsaved_on_quit = true;
    bool run_in_background = true;
    bool hide_while_capturing = true;
    bool show_magnifier = true;
    bool show_crosshairs = true;
    bool show_capture_help = true;
    bool video_countdown = true;
    bool video_hevc = false;
    bool auto_start_recording = false;
    bool scale_down_retina_on_share = false;
    bool capture_sound = false;
    core::Color canvas_color{0, 0, 0, 0};
    std::pair<std::uint32_t, std::uint32_t> new_image_size{800, 600};
    core::Color new_image_color{255, 255, 255, 255};
    bool auto_expand_canvas = false;
    bool show_tray = true;  // the left sidebar, despite the name
    bool show_properties = false;
    bool show_effects_panel = false;
    std::vector<core::Tool> toolbar;
    std::vector<Favorite> favorites;
    ZoomOnOpen editor_zoom_on_open = ZoomOnOpen::FitIfLarger;
    std::optional<std::string> default_save_folder;
    std::string file_pattern = "Capture {datetime}";
    core::ImageFormat default_format = core::ImageFormat::Png;
    std::uint8_t jpeg_quality = 90;
    core::ImageFormat drag_format = core::ImageFormat::Png;
    std::vector<core::CapturePreset> presets;
    std::optional<std::string> last_preset;
    std::optional<core::IRect> last_region;  // helper screen coordinates
    core::QuickStyleMap quick_styles;
    core::PrototypeMap current_styles;
    std::vector<core::Theme> themes;
    core::ToolSettings tool_settings;
    std::vector<core::Color> my_colors;
    std::vector<std::string> recent_files;  // newest first
    std::uint32_t capture_counter = 0;
    std::vector<std::string> share_programs;
    std::string ftp_url;
    std::string ftp_user;
    std::uint32_t layout_version = 1;

    // Every default: fresh presets, quick styles and themes.
    static Settings make_default();

    // Reads the settings file; never fails. A missing file gives the
    // defaults silently; one that does not read is logged, gives the
    // defaults, and is copied aside before the first save replaces it.
    static Settings load();
    static Settings load_from(const std::filesystem::path& path);
    // Replaces the settings file through a fresh "{stem}.{token}.json.tmp"
    // sibling. save() only logs a failure; save_to also returns it. The log
    // line "could not save settings to {path}: {reason}" carries the reason.
    // A path that is not UTF-8 cannot be stored: it is left out of the file
    // (logged), and the rest is written.
    void save() const;
    Result<void> save_to(const std::filesystem::path& path) const;

    // A copy of the stored prototype of the tool, else its default one
    // (none for a tool that draws no object).
    std::optional<core::Object> style_for(core::Tool tool) const;
    void set_style(core::Tool tool, core::Object prototype);
    // Moves (or adds) the path to the front; paths compare component by
    // component; at most 12 are kept. A path that is not UTF-8 is not added.
    void push_recent(const std::string& path);

    bool operator==(const Settings&) const = default;
};

// The toolbar of a new settings file.
std::vector<core::Tool> default_toolbar();
// The user's palette of a new settings file.
std::vector<core::Color> default_colors();

namespace settings {

// $HOME, else the password database's home folder; empty when neither has one.
std::filesystem::path home_dir();

// A folder of the XDG user-directories file (`name` "DESKTOP" reads
// XDG_DESKTOP_DIR), "$HOME" expanded; nothing when it is not configured, not
// absolute, or the home folder itself.
std::optional<std::filesystem::path> xdg_user_dir(const std::filesystem::path& home,
                                                  std::string_view name);

// `quillotype` under $XDG_CONFIG_HOME when that is an absolute path, else
// under ~/.config; `quillotype-config` in the system temporary directory
// when there is no home folder. Not created here.
std::filesystem::path config_dir();

// $QUILLOTYPE_SETTINGS when set (even empty) and UTF-8, else
// config_dir()/settings.json.
std::filesystem::path settings_path();

// The folder the library lives in by default: `Quillotype` in the user's
// pictures folder.
std::filesystem::path default_library_root();

// Copies an unreadable settings file aside as "{name}.bad-{unix time}" (or
// moves it there when it cannot be read at all) so the next save does not
// destroy what the user had; returns the copy. Never replaces a file.
Result<std::filesystem::path> keep_unreadable_copy(const std::filesystem::path& path);

}  // namespace settings

}  // namespace qy::app::shell
