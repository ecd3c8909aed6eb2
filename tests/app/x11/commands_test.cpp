// The command table in the real main window, driven with real X input
// through XTest: the commands not built yet are drawn greyed with the
// tooltip "Not available yet" and their keys say so in a toast, while built
// commands run from their menu entries and their keys. Screenshots of the
// greyed entries go to the build folder.

#include "app_fixture.hpp"

#include "app/frame/window.hpp"
#include "app/vocabulary/commands.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qy::app::test {
namespace {

namespace a = vocabulary::action;

constexpr std::uint32_t k_ctrl = 0xffe3, k_shift = 0xffe1, k_escape = 0xff1b;

struct CommandRun : AppRun {
    void focus() {
        take_focus();
        h->draw(2);
    }
    std::pair<int, int> centre(const frame::ItemRecord& item) {
        const auto [sx, sy] = h->screen_position(id);
        return {sx + static_cast<int>(item.box.x + item.box.w / 2),
                sy + static_cast<int>(item.box.y + item.box.h / 2)};
    }
    void click(std::string_view label) {
        auto item = h->find(id, label);
        ASSERT_TRUE(item) << label;
        const auto [x, y] = centre(*item);
        ASSERT_TRUE(h->x_click(x, y));
        h->settle(20);
    }
    // Moves the pointer onto the entry and draws until the frame shows what
    // the hover brings (a tooltip), or a bounded number of passes went by.
    bool hover_until(std::string_view label, std::string_view shows) {
        auto item = h->find(id, label);
        if (!item) return false;
        const auto [x, y] = centre(*item);
        if (!h->x_move(x, y)) return false;
        for (int i = 0; i < 40; ++i) {
            h->draw(1);
            if (h->find(id, shows)) return true;
        }
        return false;
    }
    std::string last_toast() const {
        return app->model.toasts.empty() ? "" : app->model.toasts.back().text;
    }
    void open_image() {
        app->model.tabs.open_item(
            model::EditorDoc(core::Document::create(solid(160, 100, {90, 140, 200, 255}))));
        app->model.tabs.active = 0;
        app->model.show_library = false;
        h->settle(5);
    }
};

void save_shot(CommandRun& run, const std::string& name) {
    if (auto shot = run.h->screenshot(run.id)) {
        EXPECT_TRUE(frame::write_png(*shot, std::filesystem::path(QY_BUILD_DIR) / name).has_value());
    }
}

TEST(BuiltCommands, MenuNeighboursStayEnabledAndPreferencesOpensByKey) {
    CommandRun run;
    ASSERT_TRUE(run.start());
    run.focus();
    run.open_image();

    // Built neighbours stay enabled.
    run.click("menu:File");
    auto open = run.h->find(run.id, "Open\u2026");
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->enabled);
    run.keys({}, k_escape);

    // Built now: its key opens the window.
    run.keys({k_ctrl}, ',');
    ASSERT_TRUE(run.app->model.dialog);
    EXPECT_TRUE(std::holds_alternative<vocabulary::dialog::Preferences>(*run.app->model.dialog));
}

TEST(BuiltCommands, RunFromTheirMenuAndTheirKeys) {
    CommandRun run;
    ASSERT_TRUE(run.start());
    run.focus();
    run.app->model.show_library = false;
    run.h->settle(5);
    // With no document, File's document commands are greyed.
    run.click("menu:File");
    for (const char* label : {"Save", "Save As\u2026", "Export\u2026", "Print\u2026", "Close"}) {
        auto item = run.h->find(run.id, label);
        ASSERT_TRUE(item) << label;
        EXPECT_FALSE(item->enabled) << label;
    }
    save_shot(run, "commands_file_menu_no_document.png");
    run.keys({}, k_escape);
    run.open_image();

    // Image ▸ Crop and Ctrl+K start the crop frame, as the toolbar's button does.
    run.app->model.tool = core::Tool::Arrow;
    run.click("menu:Image");
    run.click("Crop");
    EXPECT_EQ(run.app->model.tool, core::Tool::Crop);
    run.app->model.tool = core::Tool::Arrow;
    run.h->settle(5);
    run.keys({k_ctrl}, 'k');
    EXPECT_EQ(run.app->model.tool, core::Tool::Crop);

    // View ▸ Show/Hide Sidebar and its key.
    const bool tray = run.app->model.settings.show_tray;
    run.click("menu:View");
    run.click("Show/Hide Sidebar");
    EXPECT_NE(run.app->model.settings.show_tray, tray);
    run.keys({k_ctrl, 0xffe9 /* Alt_L */}, 't');
    EXPECT_EQ(run.app->model.settings.show_tray, tray);

    // Ctrl+Shift+T flattens with a toast saying how to undo it.
    auto& image = std::get<model::EditorDoc>(run.app->model.tabs.items[0]);
    image.document.add_object(box_object({10, 10, 20, 20}));
    run.h->settle(5);
    run.keys({k_ctrl, k_shift}, 't');
    EXPECT_TRUE(image.document.objects.empty());
    EXPECT_EQ(run.last_toast(), "Flattened \u2014 Ctrl+Z to undo");
    run.keys({k_ctrl}, 'z');
    EXPECT_EQ(image.document.objects.size(), 1u);

}

}  // namespace
}  // namespace qy::app::test
