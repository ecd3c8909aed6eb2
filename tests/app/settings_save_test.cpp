// The settings file as the running model writes it: a path that JSON cannot
// hold never stops the rest from being saved, and a save that fails is told
// to the user once.

#include "app/model_run.hpp"
#include "core/formats/codecs.hpp"

#include <fstream>

namespace qy::app::test {
namespace {

namespace fs = std::filesystem;

void write_png(const fs::path& path) {
    auto png = core::export_::encode_png(solid(5, 3, {200, 20, 20, 255}));
    ASSERT_TRUE(png.has_value());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

std::vector<std::string> settings_toasts(const model::AppModel& app) {
    std::vector<std::string> out;
    for (const auto& t : app.toasts)
        if (t.text.starts_with("Settings could not be saved")) out.push_back(t.text);
    return out;
}

TEST(SettingsSave, AFileNameThatIsNotUtf8NeverStopsTheSettingsSaving) {
    ModelRun r;
    ASSERT_TRUE(r.start());
    const fs::path bad = r.dir.path / "bad\xffname.png";
    const fs::path good = r.dir.path / "good.png";
    write_png(bad);
    write_png(good);
    r.app->tabs.open_path(bad.string());
    r.app->tabs.open_path(good.string());
    ASSERT_EQ(r.app->tabs.items.size(), 2u) << "both files open";
    r.app->settings.capture_counter = 42;
    r.app->save_settings_now();

    const shell::Settings back = shell::Settings::load_from(r.settings_path());
    EXPECT_EQ(back.capture_counter, 42u);
    EXPECT_EQ(back.recent_files, std::vector<std::string>{good.string()});
    EXPECT_EQ(r.app->settings.recent_files, std::vector<std::string>{good.string()});
    EXPECT_TRUE(settings_toasts(*r.app).empty());
}

TEST(SettingsSave, AFailedSaveIsToldOnceUntilASaveSucceeds) {
    ModelRun r;
    ASSERT_TRUE(r.start());
    // A folder where the file should be: the rename over it fails.
    fs::remove(r.settings_path());
    fs::create_directory(r.settings_path());
    for (int i = 0; i < 3; ++i) r.app->save_settings_and_index();
    const auto told = settings_toasts(*r.app);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(r.settings_path().string()), std::string::npos) << told[0];

    // Saving again works; a later failure is a new one and is told again.
    fs::remove(r.settings_path());
    r.app->save_settings_now();
    EXPECT_TRUE(fs::is_regular_file(r.settings_path()));
    EXPECT_EQ(settings_toasts(*r.app).size(), 1u);
    fs::remove(r.settings_path());
    fs::create_directory(r.settings_path());
    r.app->save_settings_now();
    EXPECT_EQ(settings_toasts(*r.app).size(), 2u);
}

}  // namespace
}  // namespace qy::app::test
