/*
 * Works out the settings paths from the environment, falling back step by step when a variable or
 * the home folder is missing. Nothing is cached, so each call reads the environment again.
 */
#include "app/settings.hpp"

#include "core/temp_files.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qy::app::settings {

namespace fs = std::filesystem;

namespace {

fs::path home_dir() {
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return fs::path(home);
    // The password database as the last resort, as login shells do.
    struct passwd pw {};
    struct passwd* found = nullptr;
    // The strings of the entry live in this buffer, so the folder must be copied into a path
    // before returning. A call can succeed and still leave `found` null when the user has no
    // entry.
    std::string buffer(16384, '\0');
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] != '\0')
        return fs::path(found->pw_dir);
    return {};
}

}  // namespace

fs::path config_dir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return fs::path(xdg) / "quillotype";
    const fs::path home = home_dir();
    if (home.empty()) return core::system_temp_dir() / "quillotype-config";
    return home / ".config" / "quillotype";
}

fs::path settings_path() {
    if (const char* env = std::getenv("QUILLOTYPE_SETTINGS")) return fs::path(env);
    return config_dir() / "settings.json";
}

}  // namespace qy::app::settings
