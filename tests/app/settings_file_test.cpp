#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using qy::app::Settings;
using qy::core::Tool;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qy-settings-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_path = m_dir / "settings.json";
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(m_dir, fs::perms::owner_all, ec);
        fs::remove_all(m_dir, ec);
    }
    void write(const std::string& text) { std::ofstream(m_path, std::ios::binary) << text; }
    // Everything but the fresh ids of presets equals the defaults.
    static void expect_defaults(Settings s) {
        Settings d = Settings::make_default();
        ASSERT_EQ(s.presets.size(), d.presets.size());
        for (std::size_t i = 0; i < s.presets.size(); ++i) s.presets[i].id = d.presets[i].id;
        EXPECT_EQ(s, d);
    }
    fs::path m_dir, m_path;
};

TEST_F(SettingsFile, DefaultFileIsPrettyAndReadsBack) {
    const Settings d = Settings::make_default();
    d.save_to(m_path);
    const std::string text = read(m_path);
    EXPECT_TRUE(
        text.starts_with("{\n  \"theme\": \"Dark\",\n  \"show_capture_window_on_start\": true,\n"))
        << text.substr(0, 200);
    EXPECT_TRUE(text.ends_with("\n  \"layout_version\": 1\n}")) << text.substr(text.size() - 100);
    EXPECT_NE(text.find("\"cut_orientation\": \"vertical\""), std::string::npos);
    EXPECT_NE(text.find("\"hole_fill\": \"Smart\""), std::string::npos);
    EXPECT_FALSE(fs::exists(m_dir / "settings.json.tmp"));
    EXPECT_EQ(Settings::load_from(m_path), d);
}

TEST_F(SettingsFile, LenientStrictRepairAndMigration) {
    struct Case {
        const char* name;
        const char* text;
        void (*check)(const Settings&);
    };
    const Case cases[] = {
        {"empty array", "[]", [](const Settings& s) { expect_defaults(s); }},
        {"empty object", " {}\n", [](const Settings& s) { expect_defaults(s); }},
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
             EXPECT_EQ(s.jpeg_quality, 0);
             EXPECT_EQ(s.new_image_size, (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
             EXPECT_EQ(s.capture_counter, 7u);
         }},
        {"layout 0 with the old toolbar",
         R"({"layout_version":0,"show_properties":true,"toolbar":["arrow","text","callout","shape","stamp","step","blur","highlighter","magnify","selection","crop","simplify"]})",
         [](const Settings& s) {
             EXPECT_FALSE(s.show_properties);
             EXPECT_EQ(s.toolbar, qy::app::default_toolbar());
             EXPECT_EQ(s.layout_version, 1u);
         }},
        {"layout 0 with another toolbar",
         R"({"layout_version":0,"show_properties":true,"toolbar":["pen"]})",
         [](const Settings& s) {
             EXPECT_FALSE(s.show_properties);
             EXPECT_EQ(s.toolbar, std::vector<Tool>{Tool::pen});
         }},
        {"layout 5", R"({"layout_version":5})",
         [](const Settings& s) { EXPECT_EQ(s.layout_version, 1u); }},
        {"empty lists refilled", R"({"presets":[],"toolbar":[],"themes":[],"my_colors":[]})",
         [](const Settings& s) {
             EXPECT_EQ(s.presets.size(), 13u);
             EXPECT_EQ(s.toolbar.size(), 9u);
             EXPECT_EQ(s.themes.size(), 4u);
             EXPECT_EQ(s.my_colors.size(), 16u);
         }},
        {"quick styles: a stored empty list stays", R"({"quick_styles":{"arrow":[]}})",
         [](const Settings& s) {
             EXPECT_TRUE(s.quick_styles.at(Tool::arrow).empty());
             EXPECT_EQ(s.quick_styles.at(Tool::callout).size(), 11u);
             EXPECT_EQ(s.quick_styles.size(), 13u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.text);
        c.check(Settings::load_from(m_path));
    }
    // A missing file gives the defaults; nothing is written.
    expect_defaults(Settings::load_from(m_dir / "none.json"));
    EXPECT_FALSE(fs::exists(m_dir / "none.json"));
}

TEST_F(SettingsFile, RejectedFileIsKeptBeforeTheFirstSave) {
    const std::string bad = R"({"theme":"dark","presets":[]})";
    write(bad);
    Settings s = Settings::load_from(m_path);
    s.capture_counter = 3;
    s.save_to(m_path);
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(m_dir))
        if (e.path().filename().string().starts_with("settings.json.bad-"))
            copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read(copies[0]), bad);
    EXPECT_EQ(Settings::load_from(m_path).capture_counter, 3u);
    // Only once: a later save does not copy the good file.
    s.save_to(m_path);
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(m_dir))
        count += e.path().filename().string().starts_with("settings.json.bad-");
    EXPECT_EQ(count, 1u);
}

TEST_F(SettingsFile, SaveFailuresAndMissingFolders) {
    // A folder that does not exist yet is created.
    const fs::path nested = m_dir / "a" / "b" / "s.json";
    Settings::make_default().save_to(nested);
    EXPECT_TRUE(fs::exists(nested));
    // An empty path and a folder in the way fail without writing anything.
    Settings::make_default().save_to("");
    std::ofstream(m_dir / "file") << "x";
    Settings::make_default().save_to(m_dir / "file" / "s.json");
    EXPECT_FALSE(fs::exists(fs::current_path() / ".json.tmp"));
    // A path that is not UTF-8 is refused before anything is written.
    Settings s = Settings::make_default();
    s.recent_files.push_back("/pics/\xff.png");
    s.save_to(m_path);
    EXPECT_FALSE(fs::exists(m_path));
}

TEST_F(SettingsFile, ConcurrentSavesLeaveOneWholeFile) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([this, i] {
            Settings s = Settings::make_default();
            s.capture_counter = static_cast<std::uint32_t>(i);
            s.file_pattern = "thread " + std::to_string(i);
            for (int k = 0; k < 5; ++k) s.save_to(m_path);
        });
    for (auto& t : threads) t.join();
    // Whole: it reads back as one thread's record (a torn file would read
    // as the defaults).
    const Settings back = Settings::load_from(m_path);
    EXPECT_EQ(back.file_pattern, "thread " + std::to_string(back.capture_counter));
    EXPECT_FALSE(fs::exists(m_dir / "settings.json.tmp"));
}

}  // namespace
