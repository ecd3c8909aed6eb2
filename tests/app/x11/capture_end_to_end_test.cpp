// A region capture as a user makes it from the main window: the preset's
// global shortcut pressed with xdotool, the real helper's overlay dragged,
// Enter, and the capture open in its tab and stored in the library; after a
// restart it is open again.

#include "app/shell/hotkeys.hpp"
#include "app_fixture.hpp"
#include "capture/x11/x11_fixtures.hpp"
#include "support/wait.hpp"

#include <thread>

namespace qy::app::test {
namespace {

namespace fs = std::filesystem;
using qy::capture::test::run;

class RealShortcuts final : public model::ShortcutService {
public:
    explicit RealShortcuts(std::unique_ptr<shell::Hotkeys> hotkeys) : m_hotkeys(std::move(hotkeys)) {}
    std::vector<std::string> register_presets(
        const std::vector<core::CapturePreset>& presets) override {
        return m_hotkeys->register_presets(presets);
    }
    std::vector<std::string> poll() override { return m_hotkeys->poll(); }

private:
    std::unique_ptr<shell::Hotkeys> m_hotkeys;
};

TEST(CaptureEndToEnd, ShortcutDragAndEnterOpenTheCaptureAndItReopensAfterARestart) {
    ::setenv("QUILLOTYPE_LOG", "off", 1);
    const qy::test::Records records;
    constexpr const char* k_overlay = "Quillotype Capture";
    // Something to capture: a window of known pixels under the region.
    auto client =
        qy::capture::test::start_client({"--window", "50", "50", "600", "400", "--pattern"});
    ASSERT_TRUE(client);
    AppRun app;
    auto hotkeys = shell::Hotkeys::create([] {});
    ASSERT_TRUE(hotkeys) << hotkeys.error().to_string();
    app.shortcuts = std::make_shared<RealShortcuts>(std::move(*hotkeys));
    app.controller =
        std::make_shared<capture_ui::HelperCaptures>(capture_ui::HelperProgram{QY_PROGRAM});
    ASSERT_TRUE(app.start({}, false, [](shell::Settings& s) {
        s.hide_while_capturing = true;
        s.show_capture_help = false;
    }));
    app.frame(2);
    ASSERT_TRUE(app.app->model.tabs.items.empty());

    // "Region Image" has Ctrl+Shift+S; pressed while another program has
    // the focus (in our own window the keys are the editor's Save As).
    ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", std::to_string(client->ids.front())}), 0);
    ASSERT_EQ(run({"xdotool", "key", "ctrl+shift+s"}), 0);
    const bool overlay = pump_until(app, [] {
        return run({"sh", "-c",
                    "xdotool search --onlyvisible --name 'Quillotype Capture' >/dev/null"}) == 0;
    });
    ASSERT_TRUE(overlay) << "the overlay did not appear";
    EXPECT_FALSE(frame::Context(app.h->window(app.id)).visible()) << "hidden while capturing";
    // The overlay's first frame uploads the frozen screen before it follows
    // the pointer.
    ASSERT_TRUE(pump_until(app, [&] { return records.handled_since(k_overlay); })) << "the overlay never drew";
    // A slow drag: the overlay draws every step before the next.
    ASSERT_TRUE(qy::test::xdotool_drag(records, k_overlay, {100, 100}, {400, 300}, 2, true));
    ASSERT_EQ(run({"xdotool", "key", "Return"}), 0);
    ASSERT_TRUE(pump_until(app, [&] { return !app.app->model.tabs.items.empty(); }))
        << "no capture arrived";

    const auto* image =
        std::get_if<model::EditorDoc>(&app.app->model.tabs.items[app.app->model.tabs.active]);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(app.app->model.tabs.active, 0u);
    EXPECT_FALSE(app.app->model.show_library);
    EXPECT_EQ(image->document.base.width(), 300u);
    EXPECT_EQ(image->document.base.height(), 200u);
    // Screen (100, 100) is the pattern window's pixel (50, 50).
    for (auto [x, y] : {std::pair{0u, 0u}, {299u, 199u}}) {
        const auto want = qy::capture::test::pattern_at(x + 50, y + 50);
        const auto got = image->document.base.image().pixel(x, y);
        EXPECT_EQ((std::array<std::uint8_t, 4>{got.r, got.g, got.b, got.a}), want)
            << "at " << x << "," << y;
    }
    ASSERT_TRUE(image->library_id.has_value());
    const std::string id = *image->library_id;
    ASSERT_NE(app.app->model.library, nullptr);
    const auto entry = app.app->model.library->get(id);
    ASSERT_TRUE(entry.has_value());
    EXPECT_TRUE(fs::exists(app.library_root() / entry->file));
    EXPECT_TRUE(frame::Context(app.h->window(app.id)).visible()) << "shown again";


    // An arrow drawn on it is autosaved two seconds later.
    core::ArrowObj arrow;
    arrow.start = {20, 20};
    arrow.end = {200, 150};
    arrow.stroke.width = 4;
    arrow.stroke.color = core::Color{255, 59, 48, 255};
    arrow.end_head = core::ArrowHead::Arrow;
    core::Object object;
    object.kind = arrow;
    auto& tab = std::get<model::EditorDoc>(app.app->model.tabs.items[0]);
    tab.document.add_object(object);
    app.at(app.clock->now);
    app.at(app.clock->now + 2.0);
    ASSERT_TRUE(pump_until(
        app, [&] { return app.app->model.autosave.autosaving.empty() && !tab.library_dirty(); }));
    app.h->settle();
    auto shot = app.h->screenshot(app.id);
    ASSERT_TRUE(shot) << shot.error().to_string();
    EXPECT_TRUE(frame::write_png(*shot, fs::path(QY_BUILD_DIR) / "capture-opened.png"));

    // A new start on the same library opens the capture again, with its
    // arrow.
    app.app = nullptr;
    app.h.reset();
    app.shortcuts.reset();
    app.controller = std::make_shared<capture_ui::HelperCaptures>(capture_ui::HelperProgram{QY_PROGRAM});
    ASSERT_TRUE(app.start());
    app.frame(2);
    ASSERT_FALSE(app.app->model.tabs.items.empty());
    EXPECT_EQ(model::library_identity(app.app->model.tabs.items[0]), id);
    const auto* reopened = std::get_if<model::EditorDoc>(&app.app->model.tabs.items[0]);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->document.base.width(), 300u);
    ASSERT_EQ(reopened->document.objects.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<core::ArrowObj>(reopened->document.objects[0].kind));
}

}  // namespace
}  // namespace qy::app::test
