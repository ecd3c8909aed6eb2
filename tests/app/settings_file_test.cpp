/*
 * Tests that write a settings file, load it through Settings::load_from and compare the record, or
 * save a record and compare the bytes and the folder around it. Most tests share the SettingsFile
 * fixture, which gives each test a temporary folder of its own; the disk-full test brings its own
 * disk instead. A load never reports failure to its caller: a rejected file gives the defaults,
 * and the next save must first put that file aside under a .bad- name. Tests that depend on the
 * log or on another user run in a forked child, because environment, stderr and user id belong to
 * the whole process.
 */
#include "app/shell/settings.hpp"

#include "app/shell/diagnostics.hpp"
#include "core/full_disk.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using qy::app::shell::Settings;
using qy::core::Tool;

// Binary mode keeps the bytes as they are on disk, which the exact comparisons rely on. A file
// that can't be opened gives an empty string, so a missing file shows up as a failed comparison
// and not as an exception.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Holds one temporary folder per test. The settings file inside it is not created by SetUp, so a
// test starts with no file until it calls write or save_to.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string; afterwards it holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "qy-settings-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_path = m_dir / "settings.json";
    }
    void TearDown() override {
        std::error_code ec;
        // Removing entries needs write and search rights on the folder, so the owner's rights are
        // given back first. The overloads with an error_code keep teardown from throwing.
        fs::permissions(m_dir, fs::perms::owner_all, ec);
        fs::remove_all(m_dir, ec);
    }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is on disk before the caller goes on to load it.
    void write(const std::string& text) { std::ofstream(m_path, std::ios::binary) << text; }
    // Everything but the fresh ids of presets equals the defaults.
    static void expect_defaults(Settings s) {
        Settings d = Settings::make_default();
        // The counts must agree before the loop indexes d.presets. The record came in by value, so
        // overwriting its ids does not touch the caller's copy.
        ASSERT_EQ(s.presets.size(), d.presets.size());
        for (std::size_t i = 0; i < s.presets.size(); ++i) s.presets[i].id = d.presets[i].id;
        EXPECT_EQ(s, d);
    }
    fs::path m_dir, m_path;
};

TEST_F(SettingsFile, DefaultFileIsPrettyAndReadsBack) {
    const Settings d = Settings::make_default();
    ASSERT_TRUE(d.save_to(m_path));
    const std::string text = read(m_path);
    EXPECT_TRUE(
        text.starts_with("{\n  \"theme\": \"Dark\",\n  \"show_capture_window_on_start\": true,\n"))
        << text.substr(0, 200);
    // The text ends at the closing brace, with no newline after it.
    EXPECT_TRUE(text.ends_with("\n  \"layout_version\": 1\n}")) << text.substr(text.size() - 100);
    EXPECT_NE(text.find("\"cut_orientation\": \"vertical\""), std::string::npos);
    EXPECT_NE(text.find("\"hole_fill\": \"Smart\""), std::string::npos);
    EXPECT_FALSE(fs::exists(m_dir / "settings.json.tmp"));
    // Compared directly and not through expect_defaults: the ids in d were saved too, so they must
    // come back unchanged.
    EXPECT_EQ(Settings::load_from(m_path), d);
}

// Runs a table of file texts through one load each. A text is either rejected as a whole, giving
// the defaults, or accepted with absent keys filled in and old layouts brought up to date.
TEST_F(SettingsFile, LenientStrictRepairAndMigration) {
    struct Case {
        const char* name;
        const char* text;
        // A plain function pointer is enough because the checks are lambdas that capture nothing.
        void (*check)(const Settings&);
    };
    // Several rejected texts carry "capture_counter":5 beside the bad value. The default counter
    // is 0, so a reader that skipped only the bad key and kept the rest would leave 5 and fail
    // expect_defaults.
    const Case cases[] = {
        {"empty array", "[]", [](const Settings& s) { expect_defaults(s); }},
        {"empty object", " {}\n", [](const Settings& s) { expect_defaults(s); }},
        {"array form, the rest defaults", R"(["Light",false])",
         [](const Settings& s) {
             // In array form values go by position: the first is the theme, the second
             // show_capture_window_on_start. Putting these two back to their defaults in a copy
             // lets expect_defaults prove that nothing else changed.
             Settings d = s;
             EXPECT_EQ(s.theme, qy::app::shell::UiTheme::Light);
             EXPECT_FALSE(s.show_capture_window_on_start);
             d.theme = qy::app::shell::UiTheme::Dark;
             d.show_capture_window_on_start = true;
             expect_defaults(d);
         }},
        {"trailing garbage", R"({"capture_counter":5} x)",
         [](const Settings& s) { expect_defaults(s); }},
        {"saved rect as an array", R"({"last_region":[-5,6,7,8]})",
         [](const Settings& s) {
             // The array is read in the order x, y, w, h, and a negative origin is valid.
             EXPECT_EQ(s.last_region, (qy::core::IRect{-5, 6, 7, 8}));
         }},
        {"whitespace only", " \n ", [](const Settings& s) { expect_defaults(s); }},
        {"empty file", "", [](const Settings& s) { expect_defaults(s); }},
        {"lower-case theme", R"({"theme":"dark","capture_counter":5})",
         [](const Settings& s) { expect_defaults(s); }},
        {"null toolbar", R"({"toolbar":null,"capture_counter":5})",
         [](const Settings& s) { expect_defaults(s); }},
        {"repeated key", R"({"capture_counter":5,"capture_counter":6})",
         [](const Settings& s) { expect_defaults(s); }},
        {"quality above 255", R"({"jpeg_quality":256})",
         [](const Settings& s) { expect_defaults(s); }},
        {"unknown key and values kept",
         R"({"future":1,"jpeg_quality":0,"new_image_size":[0,0],"capture_counter":7})",
         [](const Settings& s) {
             // Zero is in range for the quality and the image size, so it is kept and not replaced
             // by a default. The counter of 7 shows that the unknown key did not get the file
             // rejected.
             EXPECT_EQ(s.jpeg_quality, 0);
             EXPECT_EQ(s.new_image_size, (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
             EXPECT_EQ(s.capture_counter, 7u);
         }},
        {"layout 0 with the old toolbar",
         R"({"layout_version":0,"show_properties":true,"toolbar":["arrow","text","callout","shape","stamp","step","blur","highlighter","magnify","selection","crop","simplify"]})",
         [](const Settings& s) {
             // Layout 0 turns the stored true into false, whatever the toolbar is; the next case
             // repeats this with a different one.
             EXPECT_FALSE(s.show_properties);
             // The toolbar is replaced only when it equals the old default list. The single pen in
             // the next case counts as the user's own choice and stays.
             EXPECT_EQ(s.toolbar, qy::app::shell::default_toolbar());
             // A load ends at version 1, from 0 here and also from the higher 5 further down.
             EXPECT_EQ(s.layout_version, 1u);
         }},
        {"layout 0 with another toolbar",
         R"({"layout_version":0,"show_properties":true,"toolbar":["pen"]})",
         [](const Settings& s) {
             EXPECT_FALSE(s.show_properties);
             EXPECT_EQ(s.toolbar, std::vector<Tool>{Tool::Pen});
         }},
        {"layout 5", R"({"layout_version":5})",
         [](const Settings& s) { EXPECT_EQ(s.layout_version, 1u); }},
        {"empty lists refilled", R"({"presets":[],"toolbar":[],"themes":[],"my_colors":[]})",
         [](const Settings& s) {
             // An empty list for these four keys is treated like an absent one and filled with the
             // defaults.
             EXPECT_EQ(s.presets.size(), 13u);
             EXPECT_EQ(s.toolbar.size(), 9u);
             EXPECT_EQ(s.themes.size(), 4u);
             EXPECT_EQ(s.my_colors.size(), 16u);
         }},
        {"quick styles: a stored empty list stays", R"({"quick_styles":{"arrow":[]}})",
         [](const Settings& s) {
             // Unlike the lists above, an empty style list is a valid choice. Only tools absent
             // from the stored map get their default styles, so Callout has 11 and the map holds
             // 13 tools, Arrow's empty entry included.
             EXPECT_TRUE(s.quick_styles.at(Tool::Arrow).empty());
             EXPECT_EQ(s.quick_styles.at(Tool::Callout).size(), 11u);
             EXPECT_EQ(s.quick_styles.size(), 13u);
         }},
    };
    for (const auto& c : cases) {
        // Adds the case name to failures, including those raised inside expect_defaults, which
        // would otherwise not tell which text was loaded.
        SCOPED_TRACE(c.name);
        write(c.text);
        c.check(Settings::load_from(m_path));
    }
    // A missing file gives the defaults; nothing is written.
    expect_defaults(Settings::load_from(m_dir / "none.json"));
    EXPECT_FALSE(fs::exists(m_dir / "none.json"));
}

TEST_F(SettingsFile, LastRegionIsWrittenAsItsFourKeysAndReadBack) {
    Settings s = Settings::make_default();
    s.last_region = qy::core::IRect{-5, 6, 7, 8};
    ASSERT_TRUE(s.save_to(m_path));
    const std::string text = read(m_path);
    // The expected text runs on to the start of the next key, so it also proves that the object
    // holds no fifth key and that last_region comes right before quick_styles.
    EXPECT_NE(text.find("\n  \"last_region\": {\n    \"x\": -5,\n    \"y\": 6,\n    \"w\": 7,\n"
                        "    \"h\": 8\n  },\n  \"quick_styles\": "),
              std::string::npos)
        << text.substr(text.find("last_region"), 120);
    EXPECT_EQ(Settings::load_from(m_path), s);
}

TEST_F(SettingsFile, RejectedFileIsKeptBeforeTheFirstSave) {
    // The lower-case theme makes the whole file unacceptable, so the load below returns defaults
    // while this text is still on disk.
    const std::string bad = R"({"theme":"dark","presets":[]})";
    write(bad);
    Settings s = Settings::load_from(m_path);
    // Marks the new record, so that the file read back at the end can be told from plain defaults,
    // whose counter is 0.
    s.capture_counter = 3;
    ASSERT_TRUE(s.save_to(m_path));
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(m_dir))
        if (e.path().filename().string().starts_with("settings.json.bad-"))
            copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u);
    // The copy must hold the user's original bytes, not a rewritten form of them.
    EXPECT_EQ(read(copies[0]), bad);
    EXPECT_EQ(Settings::load_from(m_path).capture_counter, 3u);
    // Only once: a later save does not copy the good file.
    ASSERT_TRUE(s.save_to(m_path));
    std::size_t count = 0;
    // starts_with gives a bool, which adds 1 for a kept copy and 0 for other entries.
    for (const auto& e : fs::directory_iterator(m_dir))
        count += e.path().filename().string().starts_with("settings.json.bad-");
    EXPECT_EQ(count, 1u);
}

TEST_F(SettingsFile, SaveFailuresAndMissingFolders) {
    // A folder that does not exist yet is created.
    const fs::path nested = m_dir / "a" / "b" / "s.json";
    ASSERT_TRUE(Settings::make_default().save_to(nested));
    EXPECT_TRUE(fs::exists(nested));
    // An empty path and a folder in the way fail without writing anything.
    EXPECT_FALSE(Settings::make_default().save_to(""));
    // A regular file stands where the save needs a folder. This fails by file type and not by
    // permission, so the result is the same when the tests run as root.
    std::ofstream(m_dir / "file") << "x";
    EXPECT_FALSE(Settings::make_default().save_to(m_dir / "file" / "s.json"));
    // A temporary name built from an empty path would be relative and land in the working folder,
    // so that is where a leftover is looked for.
    EXPECT_FALSE(fs::exists(fs::current_path() / ".json.tmp"));
}

// The bytes 0xFF and 0xFE never occur in UTF-8, and JSON text has to be UTF-8, so paths holding
// them can't be written as strings. One such path must not cost the user the rest of the settings.
TEST_F(SettingsFile, PathsThatAreNotUtf8AreLeftOutAndTheRestIsSaved) {
    namespace core = qy::core;
    Settings s = Settings::make_default();
    s.capture_counter = 9;
    s.library_root = "/pics/lib\xff";
    s.default_save_folder = "/pics/\xfe";
    s.recent_files = {"/pics/a.png", "/pics/\xff.png", "/pics/b.png"};
    s.share_programs = {"/usr/bin/gimp", "/opt/\xff/bin/x"};
    // The two bad destinations are treated differently: File loses only its folder and stays,
    // while Program is dropped because of its path. Three entries therefore read back as two, File
    // first and Clipboard second.
    s.presets[0].share = {core::ShareDestination::File{std::string("/out/\xff")},
                          core::ShareDestination::Program{"/opt/\xff"},
                          core::ShareDestination::Clipboard{}};
    ASSERT_TRUE(s.save_to(m_path));
    const Settings back = Settings::load_from(m_path);
    EXPECT_EQ(back.capture_counter, 9u);
    EXPECT_EQ(back.library_root, "") << "reads as the default library folder";
    // A bad optional path becomes an absent one, while in the lists below only the bad entries go
    // and the others keep their order.
    EXPECT_FALSE(back.default_save_folder);
    EXPECT_EQ(back.recent_files, (std::vector<std::string>{"/pics/a.png", "/pics/b.png"}));
    EXPECT_EQ(back.share_programs, std::vector<std::string>{"/usr/bin/gimp"});
    ASSERT_EQ(back.presets[0].share.size(), 2u);
    EXPECT_EQ(back.presets[0].share[0], core::ShareDestination(core::ShareDestination::File{}));
    EXPECT_EQ(back.presets[0].share[1], core::ShareDestination(core::ShareDestination::Clipboard{}));
    // The record in memory is left as it was.
    EXPECT_EQ(s.recent_files.size(), 3u);
}

// Four threads save five times each to the same path, 20 saves that may overlap. Which thread wins
// is left open; only the wholeness of the result is checked.
TEST_F(SettingsFile, ConcurrentSavesLeaveOneWholeFile) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([this, i] {
            Settings s = Settings::make_default();
            s.capture_counter = static_cast<std::uint32_t>(i);
            // The pattern repeats the thread's number, which ties two fields together: a counter
            // of 2 is right only beside "thread 2".
            s.file_pattern = "thread " + std::to_string(i);
            for (int k = 0; k < 5; ++k) EXPECT_TRUE(s.save_to(m_path));
        });
    // The threads use m_path through this, so they must end before the file is checked and the
    // fixture goes away.
    for (auto& t : threads) t.join();
    // Whole: it reads back as one thread's record (a torn file would read
    // as the defaults).
    const Settings back = Settings::load_from(m_path);
    // Defaults can't pass as thread 0 although their counter is 0 too, because the default pattern
    // is "Capture {datetime}".
    EXPECT_EQ(back.file_pattern, "thread " + std::to_string(back.capture_counter));
    EXPECT_FALSE(fs::exists(m_dir / "settings.json.tmp"));
}

TEST(SettingsFullDisk, AFailedSaveKeepsTheOldFileAndSaysWhy) {
    qy::test::FullDisk disk;
    QY_REQUIRE_FULL_DISK(disk);
    const fs::path path = disk.path() / "settings.json";
    Settings s = Settings::make_default();
    s.capture_counter = 1;
    ASSERT_TRUE(s.save_to(path));
    // Filled only after the first save, so there is a good file with counter 1 to lose.
    disk.fill();
    s.capture_counter = 2;
    auto saved = s.save_to(path);
    ASSERT_FALSE(saved);
    // This is the system's text for ENOSPC; the save has to pass the cause on and not just report
    // failure.
    EXPECT_NE(saved.error().to_string().find("No space left on device"), std::string::npos)
        << saved.error().to_string();
    EXPECT_EQ(Settings::load_from(path).capture_counter, 1u);
    // The failed save must not leave a partial or temporary file beside the old one.
    EXPECT_EQ(disk.names(), std::vector<std::string>{"settings.json"});
}

// Runs `body` in a forked child that logs to quillotype.log under
// `config_home`, as a fresh process of the program does; returns the log.
std::string log_of_child(const fs::path& config_home, const std::function<void()>& body) {
    // The child gets a copy of the parent's memory, so body can use the test's variables, but
    // changes it makes to them are not seen by the parent. What comes back is the exit status and
    // the files.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
        ::setenv("QUILLOTYPE_LOG", "info", 1);
        // Keep the test's output clean: records go to the file.
        if (std::FILE* null = std::freopen("/dev/null", "w", stderr); !null) std::_Exit(2);
        // Comes after the environment and stderr are set, so that logging starts with the child's
        // values and not those of the test run.
        qy::app::shell::init();
        body();
        // Leaves at once, without returning into the test. Otherwise the child would run the
        // remaining checks and TearDown, and delete the folder the parent still reads.
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit code of 2 means stderr could not be redirected; death by a signal fails the first
    // half of the check.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return read(config_home / "quillotype" / "quillotype.log");
}

TEST_F(SettingsFile, LogLinesNameThePathTheErrorAndTheKeptCopy) {
    const fs::path settings = m_path;
    // The theme is put on the second line so that the position in the logged message can be
    // checked below.
    write("{\n  \"theme\": \"dark\"\n}");
    const std::string log = log_of_child(m_dir / "config", [&] {
        Settings s = Settings::load_from(settings);
        // This save is what writes the "kept the unreadable settings file" record. It also leaves
        // settings.json as a regular file, which the save to inner.json then runs into.
        ASSERT_TRUE(s.save_to(settings));
        // A missing file and a folder are silent.
        (void)Settings::load_from(m_dir / "missing.json");
        (void)Settings::load_from(m_dir);
        // Saving under a regular file fails (as root too).
        (void)s.save_to(m_dir / "settings.json" / "inner.json");
        (void)s.save_to("");
    });
    const std::string unreadable =
        "ERROR quillotype::settings] settings at " + settings.string() + " unreadable (";
    const auto at = log.find(unreadable);
    ASSERT_NE(at, std::string::npos) << log;
    // Cuts out this one record up to its line end, so the checks that follow can't be met by text
    // from another record.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    // The reader's message with its position, then the fixed tail.
    EXPECT_NE(line.find("Dark"), std::string::npos) << line;
    EXPECT_NE(line.find("line 2"), std::string::npos) << line;
    EXPECT_NE(line.find("column"), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("); using defaults")) << line;
    EXPECT_NE(log.find("kept the unreadable settings file as " + settings.string() + ".bad-"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("missing.json"), std::string::npos) << log;
    // The space after the folder matters: the logged path of settings.json starts with the same
    // folder but goes on with a slash, so that record does not match.
    EXPECT_EQ(log.find("settings at " + m_dir.string() + " "), std::string::npos) << log;
    // The reason follows the fixed text.
    EXPECT_NE(log.find("ERROR quillotype::settings] could not save settings to " +
                       (m_dir / "settings.json" / "inner.json").string() + ": writing " +
                       (m_dir / "settings.json" / "inner.json").string() + ": Not a directory\n"),
              std::string::npos)
        << log;
    // The path is empty, so nothing stands between "to " and the colon.
    EXPECT_NE(log.find("ERROR quillotype::settings] could not save settings to : no file name "
                       "given\n"),
              std::string::npos)
        << log;
}

TEST_F(SettingsFile, SettingsPathFromTheEnvironment) {
    const char* old = std::getenv("QUILLOTYPE_SETTINGS");
    // Copied because setenv may invalidate the pointer getenv returned. Later, old is only tested
    // for null, which tells a variable that was unset from one that was set but empty.
    const std::string saved = old ? old : "";
    ::setenv("QUILLOTYPE_SETTINGS", (m_dir / "elsewhere" / "my.json").c_str(), 1);
    EXPECT_EQ(qy::app::shell::settings::settings_path(), m_dir / "elsewhere" / "my.json");
    // A folder that does not exist: defaults, then the first save makes it.
    expect_defaults(Settings::load());
    Settings s = Settings::make_default();
    s.capture_counter = 9;
    s.save();
    EXPECT_EQ(Settings::load().capture_counter, 9u);
    EXPECT_FALSE(fs::exists(m_dir / "elsewhere" / "my.json.tmp"));
    ::setenv("QUILLOTYPE_SETTINGS", "", 1);
    // A variable that is set but empty gives an empty path; it does not fall back to the usual
    // place.
    EXPECT_EQ(qy::app::shell::settings::settings_path(), fs::path());
    ::setenv("QUILLOTYPE_SETTINGS", "/x/\xff.json", 1);
    // A value that is not UTF-8 is ignored in favour of another path. Only the file name is
    // compared, since the folder can differ between machines.
    EXPECT_EQ(qy::app::shell::settings::settings_path().filename(), "settings.json");
    if (old)
        ::setenv("QUILLOTYPE_SETTINGS", saved.c_str(), 1);
    else
        ::unsetenv("QUILLOTYPE_SETTINGS");
}

// One built-in preset as the settings file holds it, inside the presets
// array.
std::string preset_text(int index, const char* name, const char* mode, const char* selection,
                        bool clipboard, const char* open_in, bool delay, const char* effects,
                        const char* share, const char* hotkey, bool text_only) {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    // Doubled braces stand for literal ones, and the single pairs take the arguments in order. The
    // selection, effects, share and hotkey arguments are inserted as finished JSON, so a hotkey
    // brings its own quotes or is the bare word null.
    return fmt::format(
        R"(    {{
      "id": "id{}",
      "name": "{}",
      "mode": "{}",
      "selection": {{
{}
      }},
      "capture_cursor": false,
      "copy_to_clipboard": {},
      "open_in": "{}",
      "delay": {{
        "enabled": {},
        "seconds": 5,
        "repeat_interval": null,
        "repeat_count": 0
      }},
      "effects": {},
      "share": {},
      "hotkey": {},
      "video": {{
        "fps": 30,
        "record_cursor": true,
        "highlight_clicks": true,
        "microphone": false,
        "microphone_device": null,
        "system_audio": false,
        "webcam": false,
        "countdown": true,
        "max_duration_secs": null,
        "downsample_retina": true,
        "reduce_noise": false,
        "webcam_device": 0,
        "webcam_corner": "BottomRight",
        "webcam_size": 0.22,
        "webcam_circular": true,
        "webcam_border": true
      }},
      "copy_text_only": {}
    }})",
        index, name, mode, selection, flag(clipboard), open_in, flag(delay), effects, share, hotkey,
        flag(text_only));
}

std::string expected_presets() {
    // Carries its own eight spaces because the template puts the selection on a line of its own.
    // The effects and share texts follow a key on the same line, so their first bracket has no
    // indent but their later lines do.
    const char* region = R"(        "kind": "region")";
    const char* to_file = R"([
        {
          "kind": "file",
          "folder": null,
          "pattern": "Capture {datetime}",
          "format": "png",
          "ask": false
        }
      ])";
    const char* shadow = R"([
        {
          "effect": "round_corners",
          "radius": 10.0
        },
        {
          "effect": "shadow",
          "color": "#000000",
          "opacity": 0.4,
          "offset_x": 0.0,
          "offset_y": 8.0,
          "blur": 16.0
        }
      ])";
    const std::string presets[] = {
        preset_text(0, "All-in-One", "all_in_one", region, true, "editor", false, "[]", "[]",
                    R"("Ctrl+Shift+C")", false),
        preset_text(1, "Region Image", "image", region, true, "editor", false, "[]", "[]",
                    R"("Ctrl+Shift+S")", false),
        preset_text(2, "Screen Video", "video", region, true, "editor", false, "[]", "[]",
                    R"("Ctrl+Shift+V")", false),
        preset_text(3, "Window", "image", R"(        "kind": "window")", true, "editor", false,
                    "[]", "[]", R"("Ctrl+Shift+W")", false),
        preset_text(4, "Fullscreen", "image", R"(        "kind": "fullscreen")", true, "editor",
                    false, "[]", "[]", "null", false),
        preset_text(5, "Scrolling Window", "image", R"(        "kind": "scrolling_window")", true,
                    "editor", false, "[]", "[]", "null", false),
        preset_text(6, "Panoramic", "image", R"(        "kind": "panoramic")", true, "editor",
                    false, "[]", "[]", "null", false),
        preset_text(7, "Menu (delayed)", "image", R"(        "kind": "menu")", true, "editor", true,
                    "[]", "[]", R"("Ctrl+Shift+E")", false),
        preset_text(8, "Grab Text", "image", R"(        "kind": "grab_text")", true, "editor",
                    false, "[]", "[]", R"("Ctrl+Shift+T")", true),
        preset_text(9, "Step Capture", "image", R"(        "kind": "step_capture")", true, "editor",
                    false, "[]", "[]", "null", false),
        preset_text(10, "Fixed 1280\u00D7720", "image",
                    "        \"kind\": \"fixed_region\",\n        \"width\": 1280,\n"
                    "        \"height\": 720",
                    false, "editor", false, "[]", "[]", "null", false),
        preset_text(11, "Region to File", "image", region, true, "none", false, "[]", to_file,
                    "null", false),
        preset_text(12, "Region with Shadow", "image", region, true, "editor", false, shadow, "[]",
                    "null", false),
    };
    std::string out = "[\n";
    // The opening "[\n" is two characters long, so the size is above 2 only once a preset has been
    // added; this puts a comma before each preset but the first.
    for (const auto& p : presets) out += (out.size() > 2 ? ",\n" : "") + p;
    return out + "\n  ]";
}

// The default file, but for the presets and quick styles, which are
// checked on their own.
constexpr const char* k_default_file = R"({
  "theme": "Dark",
  "show_capture_window_on_start": true,
  "library_root": "/home/u/Pictures/Quillotype",
  "autodelete_days": null,
  "check_unsaved_on_quit": true,
  "run_in_background": true,
  "hide_while_capturing": true,
  "show_magnifier": true,
  "show_crosshairs": true,
  "show_capture_help": true,
  "video_countdown": true,
  "video_hevc": false,
  "auto_start_recording": false,
  "scale_down_retina_on_share": false,
  "capture_sound": false,
  "canvas_color": "#00000000",
  "new_image_size": [
    800,
    600
  ],
  "new_image_color": "#FFFFFF",
  "auto_expand_canvas": false,
  "show_tray": true,
  "show_properties": false,
  "show_effects_panel": false,
  "toolbar": [
    "arrow",
    "shape",
    "text",
    "callout",
    "step",
    "blur",
    "highlighter",
    "crop",
    "pen"
  ],
  "favorites": [],
  "editor_zoom_on_open": "FitIfLarger",
  "default_save_folder": null,
  "file_pattern": "Capture {datetime}",
  "default_format": "png",
  "jpeg_quality": 90,
  "drag_format": "png",
  "presets": PRESETS,
  "last_preset": null,
  "last_region": null,
  "quick_styles": QUICK_STYLES,
  "current_styles": {},
  "themes": [
    {
      "name": "Basic",
      "colors": [
        "#EF3B2D",
        "#FFE12B",
        "#1F7AEB",
        "#2EB84F",
        "#2B2B2B",
        "#FFFFFF"
      ]
    },
    {
      "name": "Ocean",
      "colors": [
        "#005F73",
        "#0A9396",
        "#94D2BD",
        "#EE9B00",
        "#001A2C",
        "#FFFFFF"
      ]
    },
    {
      "name": "Sunset",
      "colors": [
        "#F94144",
        "#F3722C",
        "#F8961E",
        "#90BE6D",
        "#277DA1",
        "#FFFFFF"
      ]
    },
    {
      "name": "Monochrome",
      "colors": [
        "#111111",
        "#555555",
        "#999999",
        "#CCCCCC",
        "#000000",
        "#FFFFFF"
      ]
    }
  ],
  "tool_settings": {
    "fill_paint": {
      "type": "solid",
      "color": "#EF3B2D"
    },
    "fill_tolerance": 24,
    "eraser_width": 20.0,
    "eraser_square": false,
    "cut_orientation": "vertical",
    "cut_style": "straight",
    "selection_shape": "rectangle",
    "hole_fill": "Smart",
    "wand_tolerance": 24,
    "wand_contiguous": true,
    "step_sequence_restart": false,
    "stamp_id": "check",
    "crop_aspect": null,
    "select_after_draw": true
  },
  "my_colors": [
    "#EF3B2D",
    "#F58B1F",
    "#FFE12B",
    "#2EB84F",
    "#00A7A7",
    "#1F7AEB",
    "#8E44D8",
    "#E91E8C",
    "#FFFFFF",
    "#D9D9D9",
    "#808080",
    "#2B2B2B",
    "#000000",
    "#7A4A21",
    "#FFF4B3",
    "#C7E3FF"
  ],
  "recent_files": [],
  "capture_counter": 0,
  "share_programs": [],
  "ftp_url": "",
  "ftp_user": "",
  "layout_version": 1
})";

// Cuts the value of a top-level key out of a pretty settings text, leaving
// `marker` in its place; returns the value.
std::string cut_value(std::string& text, const std::string& key, const std::string& next,
                      const std::string& marker) {
    // The newline and exactly two spaces match a top-level key only, as nested keys are indented
    // further.
    const std::string head = "\n  \"" + key + "\": ";
    const auto from = text.find(head);
    // The value ends at the comma before the next key, so next must be the key that directly
    // follows. A changed key order gives a wrong or empty cut and shows up in the comparisons.
    const auto to = text.find(",\n  \"" + next + "\": ");
    // On a missing key the text is left unchanged and the result is empty, so the caller's
    // comparison fails and prints the text.
    if (from == std::string::npos || to == std::string::npos || to < from) return {};
    const auto start = from + head.size();
    // Taken before the replacement overwrites it. With the marker PRESETS, the text then reads
    // "presets": PRESETS, with the comma kept.
    std::string value = text.substr(start, to - start);
    text.replace(start, to - start, marker);
    return value;
}

TEST_F(SettingsFile, DefaultFileByteForByte) {
    Settings d = Settings::make_default();
    // The expected text has a fixed library folder and the ids id0 to id12, so both are set here;
    // otherwise the output would vary from run to run or machine to machine.
    d.library_root = "/home/u/Pictures/Quillotype";
    for (std::size_t i = 0; i < d.presets.size(); ++i) d.presets[i].id = fmt::format("id{}", i);
    ASSERT_TRUE(d.save_to(m_path));
    std::string text = read(m_path);

    const std::string presets = cut_value(text, "presets", "last_preset", "PRESETS");
    const std::string quick = cut_value(text, "quick_styles", "current_styles", "QUICK_STYLES");
    EXPECT_EQ(text, k_default_file);
    EXPECT_EQ(presets, expected_presets());

    // Quick styles: every tool with styles, in tool order, 102 styles.
    std::size_t at = 0;
    for (const char* tool : {"arrow", "line", "text", "callout", "shape", "stamp", "blur",
                             "simplify", "step", "magnify", "spotlight", "pen", "highlighter"}) {
        // Each search starts at the previous tool's position, so a tool that is present but out of
        // order is not found.
        const auto found = quick.find(fmt::format("\n    \"{}\": [", tool), at);
        ASSERT_NE(found, std::string::npos) << tool;
        at = found;
    }
    std::size_t styles = 0;
    // The indent of six and eight spaces matches a style object directly inside a tool's list, so
    // objects nested deeper within a style are not counted.
    for (auto pos = quick.find("\n      {\n        \"name\": "); pos != std::string::npos;
         pos = quick.find("\n      {\n        \"name\": ", pos + 1))
        ++styles;
    EXPECT_EQ(styles, 102u);
    EXPECT_TRUE(quick.starts_with("{\n    \"arrow\": [\n      {\n        \"name\": \"Arrow 1\",\n"))
        << quick.substr(0, 200);
    EXPECT_TRUE(quick.ends_with("\n    ]\n  }")) << quick.substr(quick.size() - 50);
}

std::vector<fs::path> kept_copies(const fs::path& dir) {
    std::vector<fs::path> out;
    // Folders are passed over, because one test below creates folders with the same name prefix to
    // block the copy.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("settings.json.bad-") && e.is_regular_file())
            out.push_back(e.path());
    return out;
}

TEST_F(SettingsFile, FileThatMayNotBeReadIsMovedAsideNotReplaced) {
    // Only root can become a user who may not read the file.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    const std::string mine = R"({"capture_counter":5})";
    write(mine);
    ::chmod(m_path.c_str(), 0600);
    ::chmod(m_dir.c_str(), 0777);
    // The file is now open to root alone, while the folder is open to everyone. The other user
    // can't read the file but can rename it, since renaming needs rights on the folder and not on
    // the file. The switch is made in a child because setuid by root can't be undone.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setuid(54321) != 0) std::_Exit(2);
        Settings s = Settings::load_from(m_path);
        // A counter of 5 would mean the file was read after all and the test proves nothing; exit
        // code 3 reports that to the parent.
        if (s.capture_counter != 0) std::_Exit(3);
        s.capture_counter = 3;
        ASSERT_TRUE(s.save_to(m_path));
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto copies = kept_copies(m_dir);
    ASSERT_EQ(copies.size(), 1u);
    // The parent is still root and can read the moved file, which must hold the first user's text
    // unchanged.
    EXPECT_EQ(read(copies[0]), mine);
    EXPECT_EQ(Settings::load_from(m_path).capture_counter, 3u);
}

TEST_F(SettingsFile, UnreadableFileThatCannotBeKeptIsNotReplaced) {
    const std::string bad = R"({"theme":"dark","capture_counter":5})";
    write(bad);
    Settings s = Settings::load_from(m_path);
    // Every name the copy could take in the next half minute is taken.
    const auto now = std::time(nullptr);
    std::vector<fs::path> blockers;
    // The copy is named after the current time in seconds, so 30 names from now on are occupied.
    // The save below has to happen within that time for its name to be taken.
    for (auto t = now; t < now + 30; ++t) {
        blockers.push_back(m_dir / fmt::format("settings.json.bad-{}", static_cast<long long>(t)));
        // Makes the blocker and a folder x inside it. A folder that is not empty can't be replaced
        // by a rename or by writing a file.
        fs::create_directories(blockers.back() / "x");
    }
    s.capture_counter = 3;
    // Without a copy the save has to fail: replacing the file now would destroy the only version
    // of the user's text.
    EXPECT_FALSE(s.save_to(m_path));
    EXPECT_EQ(read(m_path), bad);
    // Once a copy can be made, the next save keeps it and replaces the file.
    for (const auto& b : blockers) fs::remove_all(b);
    // The same record is saved again without another load, so the failed attempt must not have
    // cleared the need to keep the old file.
    ASSERT_TRUE(s.save_to(m_path));
    const auto copies = kept_copies(m_dir);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read(copies[0]), bad);
    EXPECT_EQ(Settings::load_from(m_path).capture_counter, 3u);
}

}  // namespace
