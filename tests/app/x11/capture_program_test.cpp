// A region capture with the real program, as a user makes one: `quillotype`
// started on a fresh home folder, the region preset's global shortcut
// pressed with xdotool, the overlay dragged, Enter; the capture is shown in
// the editor and stored in the library; after Quit and a new start it is
// shown again. (The in-process end-to-end test adds the arrow and follows
// the autosave; this one sees the program only from outside.)

#include "capture/x11/x11_fixtures.hpp"
#include "core/export/open.hpp"
#include "core/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qy::app::test {
namespace {

namespace fs = std::filesystem;
using qy::capture::test::Child;
using qy::capture::test::eventually;
using qy::capture::test::pattern_at;
using qy::capture::test::run;

bool visible(const std::string& name) {
    return run({"sh", "-c", "xdotool search --onlyvisible --name '" + name + "' >/dev/null"}) == 0;
}

// Where the screen shows the pattern window's pixels (50, 50) to (349, 249)
// unscaled, the top-left of that block; checked at a grid of points, with
// room for the canvas's texture filtering.
std::optional<std::pair<std::uint32_t, std::uint32_t>> find_capture(const core::RgbaImage& shot) {
    auto same = [&](std::uint32_t sx, std::uint32_t sy, std::uint32_t x, std::uint32_t y) {
        const auto p = shot.pixel(sx + x, sy + y);
        const auto want = pattern_at(x + 50, y + 50);
        return std::abs(p.r - want[0]) <= 8 && std::abs(p.g - want[1]) <= 8 &&
               std::abs(p.b - want[2]) <= 8;
    };
    if (shot.width() < 300 || shot.height() < 200) return std::nullopt;
    for (std::uint32_t sy = 0; sy + 200 <= shot.height(); ++sy)
        for (std::uint32_t sx = 0; sx + 300 <= shot.width(); ++sx) {
            if (!same(sx, sy, 0, 0) || !same(sx, sy, 1, 0) || !same(sx, sy, 0, 1)) continue;
            bool all = true;
            for (std::uint32_t y = 0; y < 200 && all; y += 13)
                for (std::uint32_t x = 0; x < 300 && all; x += 17) all = same(sx, sy, x, y);
            if (all && same(sx, sy, 299, 199)) return std::pair{sx, sy};
        }
    return std::nullopt;
}

class CaptureProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        m_dir = fs::temp_directory_path() / ("qy-program-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "home");
        // A fresh user: no settings, no library yet.
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_CACHE_HOME"})
            if (const char* old = std::getenv(v)) m_saved.emplace_back(v, old);
        ::setenv("HOME", (m_dir / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (m_dir / "state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_dir / "cache").c_str(), 1);
        ::setenv("QUILLOTYPE_LOG", "warn", 1);
    }
    void TearDown() override {
        m_program.reset();
        run({"xdotool", "mouseup", "1"});
        for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    fs::path library() const { return m_dir / "home" / "Pictures" / "Quillotype"; }

    bool start_program(const std::string& log_name) {
        const std::string log = (m_dir / log_name).string();
        m_program = Child::spawn({"sh", "-c", "exec '" QY_PROGRAM "' 2>'" + log + "'"});
        if (!m_program) return false;
        if (!eventually([] { return visible("^Quillotype$"); }, std::chrono::seconds(60)))
            return false;
        // The first frames build the fonts and the empty state.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return true;
    }

    // The main window as the X server shows it, kept in the build folder.
    core::RgbaImage main_window_shot(const std::string& name) {
        const std::string path = std::string(QY_BUILD_DIR) + "/" + name;
        run({"sh", "-c",
             "import -window \"$(xdotool search --onlyvisible --name '^Quillotype$' | head -n1)\" '" +
                 path + "'"});
        auto image = core::export_::open_image(path);
        EXPECT_TRUE(image) << image.error().to_string();
        return image ? std::move(*image) : core::RgbaImage();
    }

    std::string index() const {
        auto text = core::file::read_text(library() / "library.json", 1 << 20);
        return text ? *text : std::string();
    }

    void quit() {
        run({"sh", "-c",
             "xdotool search --onlyvisible --name '^Quillotype$' | head -n1 | "
             "xargs -r xdotool windowfocus --sync"});
        ASSERT_EQ(run({"xdotool", "key", "ctrl+q"}), 0);
        EXPECT_EQ(m_program->wait_exit(), 0);
        m_program.reset();
    }

    fs::path m_dir;
    std::vector<std::pair<std::string, std::string>> m_saved;
    std::optional<Child> m_program;
};

TEST_F(CaptureProgram, ShortcutDragAndEnterShowTheCaptureAndItIsBackAfterARestart) {
    auto client =
        qy::capture::test::start_client({"--window", "50", "50", "600", "400", "--pattern"});
    ASSERT_TRUE(client);
    ASSERT_TRUE(start_program("first.log")) << "the main window did not appear";

    // "Region Image" has Ctrl+Shift+S.
    ASSERT_EQ(run({"xdotool", "key", "ctrl+shift+s"}), 0);
    ASSERT_TRUE(eventually([] { return visible("^Quillotype Capture$"); }, std::chrono::seconds(60)))
        << "the overlay did not appear";
    EXPECT_FALSE(visible("^Quillotype$")) << "the main window hides while capturing";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_EQ(run({"xdotool", "mousemove", "100", "100", "mousedown", "1"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_EQ(run({"xdotool", "mousemove", "250", "200"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_EQ(run({"xdotool", "mousemove", "400", "300"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_EQ(run({"xdotool", "mouseup", "1"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_EQ(run({"xdotool", "key", "Return"}), 0);

    ASSERT_TRUE(eventually([&] { return index().find("\"id\"") != std::string::npos; },
                           std::chrono::seconds(60)))
        << "the capture is not in the library";
    const std::string entry = index();
    EXPECT_NE(entry.find("\"kind\": \"image\""), std::string::npos) << entry;
    EXPECT_NE(entry.find("\"capture_type\": \"region\""), std::string::npos) << entry;
    EXPECT_NE(entry.find("\"width\": 300"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\"height\": 200"), std::string::npos) << entry;
    ASSERT_TRUE(eventually([] { return visible("^Quillotype$"); })) << "the main window is back";
    client.reset();  // the pattern must come from the capture alone now
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(eventually([&] { return find_capture(main_window_shot("program-capture-opened.png")).has_value(); }))
        << "the editor does not show the capture (see program-capture-opened.png)";

    quit();
    ASSERT_TRUE(start_program("second.log")) << "the main window did not appear again";
    // The reopened tab is drawn once its project file has been read.
    EXPECT_TRUE(eventually([&] { return find_capture(main_window_shot("program-capture-reopened.png")).has_value(); }))
        << "the capture is not shown after the restart (see program-capture-reopened.png)";
    quit();
}

}  // namespace
}  // namespace qy::app::test
