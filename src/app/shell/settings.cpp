/*
 * Builds the default settings record, applies small edits to it in memory, and works out where the
 * settings file and the library live. The settings reader starts from make_default, so a key
 * missing from the file takes the value set here. The location functions read the environment at
 * each call and store nothing; config_dir and default_library_root turn to the system temporary
 * folder when home_dir comes back empty. keep_unreadable_copy is the step save_to takes before it
 * replaces a file that could not be read.
 */
#include "app/shell/settings.hpp"

#include "core/json/writer.hpp"
#include "core/basics/temp_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace qy::app::shell {

namespace fs = std::filesystem;

// [SECTION] Record

std::vector<core::Tool> default_toolbar() {
    using core::Tool;
    // Reading a file also puts this list in place of an empty toolbar, and of the previous default
    // in a file with layout version 0, so a change here reaches those users too.
    return {Tool::Arrow, Tool::Shape,       Tool::Text, Tool::Callout, Tool::Step,
            Tool::Blur,  Tool::Highlighter, Tool::Crop, Tool::Pen};
}

std::vector<core::Color> default_colors() {
    const std::uint32_t rgb[] = {0xEF3B2D, 0xF58B1F, 0xFFE12B, 0x2EB84F, 0x00A7A7, 0x1F7AEB,
                                 0x8E44D8, 0xE91E8C, 0xFFFFFF, 0xD9D9D9, 0x808080, 0x2B2B2B,
                                 0x000000, 0x7A4A21, 0xFFF4B3, 0xC7E3FF};
    std::vector<core::Color> out;
    // The casts keep the low eight bits of each shift: 0xEF3B2D gives 0xEF, then 0xEF3B cut to
    // 0x3B, then 0x2D, with full alpha added.
    for (std::uint32_t v : rgb)
        out.push_back(core::Color{static_cast<std::uint8_t>(v >> 16),
                                  static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v),
                                  255});
    return out;
}

Settings Settings::make_default() {
    Settings s;
    // Looked up at each call, so the default library follows the environment of the moment; fields
    // not set here keep their initializers from the struct.
    s.library_root = settings::default_library_root().string();
    s.toolbar = default_toolbar();
    s.presets = core::CapturePreset::defaults();
    s.quick_styles = core::tools::default_quick_styles();
    s.themes = core::Theme::builtin();
    s.my_colors = default_colors();
    return s;
}

std::optional<core::Object> Settings::style_for(core::Tool tool) const {
    if (auto it = current_styles.find(tool); it != current_styles.end()) return it->second;
    return core::tools::default_proto(tool);
}

void Settings::set_style(core::Tool tool, core::Object prototype) {
    // Replaces a style already stored for the tool, where a plain insert would keep the old one.
    // The change stays in memory until the settings are saved.
    current_styles.insert_or_assign(tool, std::move(prototype));
}

void Settings::push_recent(const std::string& path) {
    // The settings file is JSON text: a path that is not UTF-8 could not be
    // written back, so it never joins the list.
    if (!json::valid_utf8(path)) return;
    // Comparing as paths, component by component, so "a//b/" equals "a/b".
    const fs::path key = fs::path(path).lexically_normal();
    // "a//b/" normalizes to "a/b/", whose last component is empty, and its parent path is "a/b".
    // The root "/" has no relative part and is left as it is.
    auto same = [&](const std::string& p) {
        fs::path other = fs::path(p).lexically_normal();
        fs::path mine = key;
        // A trailing separator leaves an empty last component: drop it.
        if (other.has_relative_path() && other.filename().empty()) other = other.parent_path();
        if (mine.has_relative_path() && mine.filename().empty()) mine = mine.parent_path();
        return other == mine;
    };
    // Removing the old entry first keeps the list free of duplicates and stores the newest
    // spelling: "a//b" pushed onto {"c", "a/b"} leaves {"a//b", "c"}.
    std::erase_if(recent_files, same);
    recent_files.insert(recent_files.begin(), path);
    if (recent_files.size() > k_max_recent_files) recent_files.resize(k_max_recent_files);
}

// [SECTION] Locations

namespace settings {

fs::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return fs::path(home);
    // The password database as the last resort, as login shells do.
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    // getpwuid_r also returns 0 when the user has no entry, and then only the null `found` tells.
    // pw_dir points into `buffer`, so the path has to be built before the function returns.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] != '\0')
        return fs::path(found->pw_dir);
    return {};
}

std::optional<fs::path> xdg_user_dir(const fs::path& home, std::string_view name) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const fs::path config = (xdg && xdg[0] == '/') ? fs::path(xdg) : home / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    const std::string prefix = "XDG_" + std::string(name) + "_DIR=\"";
    while (std::getline(in, line)) {
        // The prefix ends with the opening quote, so a line holding nothing more would pass that
        // same quote off as the closing one; the size test rules this out.
        if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // "$HOME" is five characters: with the home /home/u, "$HOME/Desktop" becomes
        // "/home/u/Desktop".
        if (value.starts_with("$HOME")) value = home.string() + value.substr(5);
        // The first well-formed line for the name decides: if its value is refused here, later
        // lines are not tried.
        if (value.empty() || value[0] != '/' || fs::path(value) == home) return std::nullopt;
        return fs::path(value);
    }
    return std::nullopt;
}

fs::path config_dir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return fs::path(xdg) / "quillotype";
    const fs::path home = home_dir();
    if (home.empty()) return core::system_temp_dir() / "quillotype-config";
    return home / ".config" / "quillotype";
}

// An empty variable gives an empty path, for which load_from returns the defaults and save_to
// fails, so no settings file is read or written.
fs::path settings_path() {
    // Used as given, even empty; a value that is not UTF-8 is not used.
    if (const char* env = std::getenv("QUILLOTYPE_SETTINGS"); env && json::valid_utf8(env))
        return fs::path(env);
    return config_dir() / "settings.json";
}

fs::path default_library_root() {
    const fs::path home = home_dir();
    if (home.empty()) return core::system_temp_dir() / "Quillotype";
    if (auto pictures = xdg_user_dir(home, "PICTURES")) return *pictures / "Quillotype";
    return home / "Pictures" / "Quillotype";
}

Result<fs::path> keep_unreadable_copy(const fs::path& path) {
    fs::path copy = path;
    // += extends the file name instead of adding a component, so the copy stays in the same
    // folder, as in "settings.json.bad-1700000000".
    copy += fmt::format(".bad-{}", static_cast<long long>(std::time(nullptr)));
    // Never over an earlier copy.
    std::error_code ec;
    if (fs::copy_file(path, copy, fs::copy_options::none, ec)) return copy;
    // A file we may not read can still be moved aside.
    const std::string copy_error = ec.message();
    // RENAME_NOREPLACE makes an existing target an error, as copy_options::none does above. If
    // both attempts fail, save_to leaves the original in place, and a later save tries a name with
    // a new time.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) == 0)
        return copy;
    return fail("copying {} to {}: {}", path.string(), copy.string(), copy_error);
}

}  // namespace settings

}  // namespace qy::app::shell
