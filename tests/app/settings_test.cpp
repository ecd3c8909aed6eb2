/*
 * Runs the settings record and its folder rules against fixed expectations. The record tests work
 * in memory only: they read the defaults, then feed paths and styles in and look at the resulting
 * lists. The location tests depend on process-wide state, namely environment variables and the
 * user id, so one restores the variable it changes and the other does its work in a forked child.
 * The backup check works on real files in a temporary folder of its own.
 */
#include "app/shell/settings.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using qy::app::shell::Settings;
using qy::core::Tool;

TEST(SettingsRecord, Defaults) {
    const Settings s = Settings::make_default();
    // The eight digits include an alpha of 00, so the canvas is fully transparent; the opaque
    // colours below come out with six digits.
    EXPECT_EQ(s.canvas_color.to_hex(), "#00000000");
    EXPECT_EQ(s.new_image_color.to_hex(), "#FFFFFF");
    EXPECT_EQ(s.jpeg_quality, 90);
    EXPECT_EQ(s.capture_counter, 0u);
    EXPECT_EQ(s.layout_version, 1u);
    EXPECT_EQ(s.toolbar.size(), 9u);
    EXPECT_EQ(s.presets.size(), 13u);
    EXPECT_EQ(s.quick_styles.size(), 13u);
    EXPECT_EQ(s.themes.size(), 4u);
    // An assertion that stops the test, because back() on an empty list is undefined.
    ASSERT_EQ(s.my_colors.size(), 16u);
    EXPECT_EQ(s.my_colors.back().to_hex(), "#C7E3FF");
    // Only the end is compared, since the folder above it depends on the user running the test.
    EXPECT_TRUE(s.library_root.ends_with("Quillotype")) << s.library_root;
    EXPECT_EQ(s.tool_settings.hole_fill, qy::core::HoleFill::Smart);
}

TEST(SettingsRecord, PushRecent) {
    Settings s;
    for (int i = 0; i < 12; ++i) s.push_recent("/pics/" + std::to_string(i) + ".png");
    // Already listed: moves to the front, the length stays.
    s.push_recent("/pics/3.png");
    EXPECT_EQ(s.recent_files.size(), 12u);
    EXPECT_EQ(s.recent_files.front(), "/pics/3.png");
    // Before the repeat the list ran from 11 down to 0. Moving 3 to the front pushes 11 to second
    // place and leaves 0 last.
    EXPECT_EQ(s.recent_files[1], "/pics/11.png");
    // A thirteenth distinct path drops the oldest.
    s.push_recent("/pics/new.png");
    EXPECT_EQ(s.recent_files.size(), 12u);
    // 0 was pushed first and never again, so it is the entry that falls off the end.
    EXPECT_EQ(std::count(s.recent_files.begin(), s.recent_files.end(), "/pics/0.png"), 0);
    // Doubled and trailing separators name the same path; the new spelling stays.
    s.push_recent("/pics//new.png/");
    EXPECT_EQ(s.recent_files.front(), "/pics//new.png/");
    EXPECT_EQ(std::count(s.recent_files.begin(), s.recent_files.end(), "/pics/new.png"), 0);
    EXPECT_EQ(s.recent_files.size(), 12u);
    // A path the settings file cannot hold is not listed.
    s.push_recent("/pics/\xff.png");
    EXPECT_EQ(s.recent_files.front(), "/pics//new.png/");
}

TEST(SettingsRecord, StyleForAndSetStyle) {
    Settings s;
    EXPECT_EQ(s.style_for(Tool::Arrow), qy::core::tools::default_proto(Tool::Arrow));
    // Asking for a style hands out the tool's default without storing it; an entry appears only
    // through set_style.
    EXPECT_TRUE(s.current_styles.empty());
    // Crop draws no object, so there is no prototype to fall back on.
    EXPECT_EQ(s.style_for(Tool::Crop), std::nullopt);
    auto first = *qy::core::tools::default_proto(Tool::Arrow);
    first.opacity = 0.5f;
    s.set_style(Tool::Arrow, first);
    EXPECT_EQ(s.style_for(Tool::Arrow), first);
    auto second = first;
    second.opacity = 0.25f;
    s.set_style(Tool::Arrow, second);
    EXPECT_EQ(s.style_for(Tool::Arrow), second);
    // The second set_style replaced the first, so there is still one entry for the tool.
    EXPECT_EQ(s.current_styles.size(), 1u);
}

TEST(SettingsLocations, ConfigFolderRulesAndBackup) {
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer that getenv returned. The pointer is still
    // compared with null afterwards, to tell an unset variable from an empty one.
    const std::string saved = old_xdg ? old_xdg : "";
    ::setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
    EXPECT_EQ(qy::app::shell::settings::config_dir(), fs::path("/x/cfg/quillotype"));
    ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // not absolute: ignored
    // Only the last two components are checked, as the folder above .config depends on the user.
    EXPECT_EQ(qy::app::shell::settings::config_dir().filename(), "quillotype");
    EXPECT_EQ(qy::app::shell::settings::config_dir().parent_path().filename(), ".config");
    if (old_xdg)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");

    std::string pattern = (fs::temp_directory_path() / "qy-settings-test-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so it needs a writable buffer,
    // and the string holds the real folder name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const fs::path file = dir / "settings.json";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // copy is made.
    std::ofstream(file) << "{\"theme\": \"dark\"}";
    auto copy = qy::app::shell::settings::keep_unreadable_copy(file);
    ASSERT_TRUE(copy) << copy.error().to_string();
    EXPECT_TRUE(copy->filename().string().starts_with("settings.json.bad-")) << *copy;
    std::ifstream in(*copy);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{\"theme\": \"dark\"}");
    EXPECT_FALSE(qy::app::shell::settings::keep_unreadable_copy(dir / "missing.json"));
    fs::remove_all(dir);
}

TEST(SettingsLocations, WithoutAHomeFolder) {
    // A user the password database does not know, with no HOME: only root
    // can become one.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unknown user";
    // The changed environment and the dropped root rights stay in the child; after setuid the test
    // process could not become root again.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("TMPDIR", "/var/tmp", 1);
        // Exit code 2 means the switch of user failed, 1 a wrong folder and 0 success, so a
        // failing run shows which step went wrong.
        if (::setuid(54321) != 0) std::_Exit(2);
        const bool ok =
            qy::app::shell::settings::config_dir() == fs::path("/var/tmp/quillotype-config") &&
            qy::app::shell::settings::default_library_root() == fs::path("/var/tmp/Quillotype");
        // _Exit skips exit handlers and static destructors, so the child does not run the test
        // program's shutdown a second time.
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit code has a meaning only when the child ended normally and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
