// The menu bar and the sidebar in the real main window under Xvfb: menus
// open and close as a user clicks them, chosen entries run their commands,
// the cards and the recent list answer the pointer, and real key presses
// reach the shortcut table. Screenshots go to the build folder.

#include "app_fixture.hpp"

#include "app/library/open_items.hpp"
#include "app/library/sidebar.hpp"
#include "app/menus/menu_bar.hpp"
#include "app/menus/menus.hpp"
#include "core/library/store.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace qy::app::test {
namespace {

namespace a = vocabulary::action;

std::filesystem::path shot_path(const std::string& name) {
    return std::filesystem::path(QY_BUILD_DIR) / name;
}

void save_shot(AppRun& run, const std::string& name) {
    if (auto shot = run.h->screenshot(run.id)) {
        EXPECT_TRUE(frame::write_png(*shot, shot_path(name)).has_value());
    }
}

void open_image(AppRun& run, core::Rgba8 colour, std::uint32_t w = 160, std::uint32_t h = 100) {
    run.app->model.tabs.open_item(model::EditorDoc(core::Document::create(solid(w, h, colour))));
}

bool shown(AppRun& run, std::string_view label) { return run.h->find(run.id, label).has_value(); }

TEST(MenuBar, EveryMenuOpensFromItsTitleAndIsPhotographed) {
    AppRun run;
    ASSERT_TRUE(run.start());
    run.app->model.settings.recent_files = {"/home/user/Pictures/bug report.png",
                                            "/tmp/caf\xE9.png"};
    core::CapturePreset region;
    region.name = "Region";
    region.hotkey = "Ctrl+Shift+C";
    run.app->model.settings.presets = {region};
    run.app->model.show_library = false;
    run.frame(2);
    for (std::string_view title : menus::k_menu_titles) {
        const std::string t(title);
        SCOPED_TRACE(t);
        ASSERT_TRUE(run.h->click_item(run.id, "menu:" + t));
        run.frame(2);
        const auto first = menus::menu_body(title, run.app->model);
        ASSERT_FALSE(first.empty());
        // The last entry: some first labels are also buttons elsewhere.
        EXPECT_TRUE(shown(run, first.back().label)) << "the open menu draws its entries";
        save_shot(run, "menu_" + t + ".png");
        // A second click on the title closes it.
        ASSERT_TRUE(run.h->click_item(run.id, "menu:" + t));
        run.frame(2);
        EXPECT_FALSE(shown(run, first.back().label));
    }
}

TEST(MenuBar, ASubMenuClickClosesTheWholeMenuAndRunsOnce) {
    AppRun run;
    ASSERT_TRUE(run.start());
    run.app->model.show_library = false;
    run.frame(2);
    ASSERT_TRUE(run.h->click_item(run.id, "menu:View"));
    run.frame(2);
    const bool sidebar = run.app->model.settings.show_tray;
    ASSERT_TRUE(run.h->click_item(run.id, "Show/Hide Sidebar"));
    run.frame(3);
    EXPECT_NE(run.app->model.settings.show_tray, sidebar) << "the command ran once";
    EXPECT_FALSE(shown(run, "Show/Hide Sidebar")) << "the menu closed";
    run.app->model.settings.show_tray = true;
    run.frame(2);

    // Edit ▸ Align ▸ Left: the sub-menu and the Edit menu close together.
    ASSERT_TRUE(run.h->click_item(run.id, "menu:Edit"));
    run.frame(2);
    auto align = run.h->find(run.id, "Align");
    ASSERT_TRUE(align.has_value());
    run.h->move(run.id, align->box.x + align->box.w / 2, align->box.y + align->box.h / 2);
    run.frame(4);
    save_shot(run, "menu_Edit_Align.png");
    ASSERT_TRUE(shown(run, "Distribute Vertically"));
    ASSERT_TRUE(run.h->click_item(run.id, "Distribute Vertically"));
    run.frame(3);
    EXPECT_FALSE(shown(run, "Distribute Vertically"));
    EXPECT_FALSE(shown(run, "Undo"));

    // Help ▸ About replaces the current dialog.
    run.app->model.dialog = vocabulary::dialog::Message{"Earlier", "dialog"};
    run.app->model.dialog.reset();
    ASSERT_TRUE(run.h->click_item(run.id, "menu:Help"));
    run.frame(2);
    ASSERT_TRUE(run.h->click_item(run.id, "About Quillotype"));
    run.frame(2);
    ASSERT_TRUE(run.app->model.dialog.has_value());
    EXPECT_TRUE(std::holds_alternative<vocabulary::dialog::About>(*run.app->model.dialog));
}

TEST(ShareMenu, EnableRulesFollowTheActiveItem) {
    AppRun run;
    ASSERT_TRUE(run.start());
    auto state = [&](std::string_view label) {
        for (const auto& e : menus::share_menu(run.app->model))
            if (e.label == label) return e.enabled;
        ADD_FAILURE() << label;
        return false;
    };
    auto labels = [&] {
        std::vector<std::string> out;
        for (const auto& e : menus::share_menu(run.app->model)) out.push_back(e.label);
        return out;
    };
    EXPECT_EQ(labels(), (std::vector<std::string>{"File", "Clipboard", "Email", "Print",
                                                  "Show in Folder", "Open With",
                                                  "FTP / SFTP\u2026", "", "Animated GIF\u2026",
                                                  "Export\u2026"}));
    EXPECT_FALSE(state("Animated GIF\u2026"));
    EXPECT_TRUE(state("Export\u2026"));
    EXPECT_TRUE(state("File"));
    open_image(run, {200, 0, 0, 255});
    EXPECT_FALSE(state("Animated GIF\u2026"));
    EXPECT_TRUE(state("Export\u2026"));
    run.app->model.tabs.open_item(model::VideoDoc::open("/tmp/clip.mp4", std::nullopt));
    run.app->model.tabs.active = 0;  // new tabs open in front
    EXPECT_TRUE(state("Animated GIF\u2026")) << "a video tab makes GIFs";
    EXPECT_FALSE(state("Export\u2026"));

    auto menu = menus::share_menu(run.app->model);
    const auto& file = std::get<core::ShareDestination::File>(
        std::get<a::Share>(*menu[0].action).destination);
    EXPECT_FALSE(file.folder.has_value());
    EXPECT_EQ(file.pattern, "Capture {datetime}");
    EXPECT_EQ(file.format, core::ImageFormat::Png);
    EXPECT_TRUE(file.ask);

    // Open With: only the picker for an empty list; saved programs above a
    // separator, labelled by their file name.
    ASSERT_EQ(menu[5].children.size(), 1u);
    EXPECT_EQ(menu[5].children[0].label, "Choose Application\u2026");
    run.app->model.settings.share_programs = {"/usr/bin/krita", "/opt/tool.exe.app",
                                              "/x/y.app.exe"};
    menu = menus::share_menu(run.app->model);
    ASSERT_EQ(menu[5].children.size(), 5u);
    EXPECT_EQ(menu[5].children[0].label, "krita");
    EXPECT_EQ(menu[5].children[1].label, "tool");
    EXPECT_EQ(menu[5].children[2].label, "y.app");
    EXPECT_EQ(menu[5].children[3].kind, menus::MenuEntry::Kind::Separator);
    const auto& program = std::get<core::ShareDestination::Program>(
        std::get<a::Share>(*menu[5].children[0].action).destination);
    EXPECT_EQ(program.program, "/usr/bin/krita");

    // The upload dialog starts with the saved address and user, no password.
    run.app->model.settings.ftp_url = "sftp://example.test/up";
    run.app->model.settings.ftp_user = "me";
    run.app->model.dialog = vocabulary::dialog::About{};
    std::vector<vocabulary::Action> actions;
    menus::choose(menu[6], actions);
    EXPECT_TRUE(actions.empty());
    ASSERT_TRUE(run.app->model.dialog.has_value());
    const auto* ftp = std::get_if<vocabulary::dialog::FtpUpload>(&*run.app->model.dialog);
    ASSERT_NE(ftp, nullptr);
    EXPECT_EQ(ftp->url, "sftp://example.test/up");
    EXPECT_EQ(ftp->user, "me");
    EXPECT_TRUE(ftp->password.empty());
    run.app->model.dialog.reset();

    // A chosen program is stored newest first and saved; one whose path is
    // not UTF-8 could never be run again from the text list, so it is refused.
    run.app->model.pending.clear();
    run.app->model.sharing.program_chosen("/usr/bin/gimp");
    EXPECT_EQ(run.app->model.settings.share_programs.front(), "/usr/bin/gimp");
    ASSERT_EQ(run.app->model.pending.size(), 1u);
    auto saved = shell::Settings::load_from(run.settings_path());
    EXPECT_EQ(saved.share_programs.front(), "/usr/bin/gimp");
    run.app->model.sharing.program_chosen("/opt/caf\xE9/run");
    EXPECT_EQ(run.app->model.pending.size(), 1u);
    EXPECT_EQ(run.app->model.settings.share_programs.size(), 4u);
    EXPECT_FALSE(run.app->model.toasts.empty());
}

TEST(Sidebar, CardsCloseActivateAndTwelveArePhotographed) {
    AppRun run;
    ASSERT_TRUE(run.start());
    run.frame(2);
    EXPECT_TRUE(shown(run, "Library"));
    for (int i = 0; i < 3; ++i)
        open_image(run, {static_cast<std::uint8_t>(60 * i + 40), 90, 200, 255}, 200 + 40 * i, 120);
    run.app->model.tabs.active = 0;
    run.app->model.show_library = true;
    // These pictures are kept nowhere: closing them would ask first (tested
    // with the close question); here only the tab rules count.
    run.app->model.settings.check_unsaved_on_quit = false;
    run.frame(3);

    // The close button of an inactive card closes it without activating it.
    auto card = run.h->find(run.id, "card:2");
    ASSERT_TRUE(card.has_value());
    run.h->move(run.id, card->box.right() - 11, card->box.y + 11);
    run.frame(2);
    auto close = run.h->find(run.id, "card-close:2");
    ASSERT_TRUE(close.has_value());
    run.h->click(run.id, card->box.right() - 11, card->box.y + 11);
    run.frame(2);
    EXPECT_EQ(run.app->model.tabs.items.size(), 2u);
    EXPECT_EQ(run.app->model.tabs.active, 0u);
    EXPECT_TRUE(run.app->model.show_library) << "closing is no activation";

    // A click elsewhere on a card activates it and leaves the Library view.
    card = run.h->find(run.id, "card:1");
    ASSERT_TRUE(card.has_value());
    run.h->click(run.id, card->box.x + card->box.w / 2, card->box.bottom() - 8);
    run.frame(2);
    EXPECT_EQ(run.app->model.tabs.active, 1u);
    EXPECT_FALSE(run.app->model.show_library);

    // Card geometry in the default 200-point sidebar: W = 176.
    card = run.h->find(run.id, "card:0");
    EXPECT_NEAR(card->box.w, 176, 0.5f);
    EXPECT_NEAR(card->box.h, 123, 0.5f);

    while (run.app->model.tabs.items.size() < 12)
        open_image(run,
                   {static_cast<std::uint8_t>(20 * run.app->model.tabs.items.size()), 160, 90, 255},
                   120 + 30 * static_cast<std::uint32_t>(run.app->model.tabs.items.size()), 90);
    run.app->model.tabs.active = 1;
    run.frame(3);

    // Thumbnails render on a worker and the cards show them once back; the
    // cap only keeps a broken render from hanging the run.
    auto thumbs_current = [&] {
        for (const auto& item : run.app->model.tabs.items) {
            const auto* opened = std::get_if<model::EditorDoc>(&item);
            if (!opened) return false;  // its project is still being read
            const auto& image = *opened;
            const auto it = run.app->card_thumbs.revisions.find(library_ui::card_key(image.tab));
            if (it == run.app->card_thumbs.revisions.end() || it->second != image.document.revision())
                return false;
        }
        return true;
    };
    auto wait_for_thumbs = [&] {
        for (int i = 0; i < 3000 && !thumbs_current(); ++i) {
            run.frame(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the poll's period: thumbnails come from a worker
        }
    };
    wait_for_thumbs();
    ASSERT_TRUE(thumbs_current());
    save_shot(run, "sidebar_12_items.png");

    // An edit during a gesture waits for its end; then the card catches up.
    auto& edited = std::get<model::EditorDoc>(run.app->model.tabs.items[1]);
    edited.interaction = editor::Interaction{};
    core::ShapeObj box;
    box.rect = {10, 10, 60, 40};
    box.fill = core::Paint(core::SolidPaint{core::Color{255, 0, 0, 255}});
    core::Object object;
    object.kind = box;
    edited.document.add_object(object);
    run.frame(3);
    EXPECT_FALSE(run.app->card_thumbs.rendering.contains(library_ui::card_key(edited.tab)));
    EXPECT_FALSE(thumbs_current());
    edited.interaction.reset();
    wait_for_thumbs();
    EXPECT_TRUE(thumbs_current());
}

TEST(Sidebar, RecentListSelectsOnClickAndOpensOnDoubleClick) {
    AppRun run;
    ASSERT_TRUE(run.start());
    run.frame(2);
    core::library::Library* store =
        run.app->model.library ? run.app->model.library->store() : nullptr;
    ASSERT_NE(store, nullptr) << "the real library store";
    for (int i = 0; i < 3; ++i) {
        auto doc = core::Document::create(solid(90, 60, {static_cast<std::uint8_t>(80 * i), 120, 220, 255}));
        ASSERT_TRUE(store->add_document(doc));
    }
    run.frame(3);
    save_shot(run, "sidebar_recent.png");
    const auto rows = library_ui::recent_entries(store, core::LocalDateTime::now());
    ASSERT_EQ(rows.size(), 3u);
    auto row = run.h->find(run.id, "recent:" + rows[1].id);
    ASSERT_TRUE(row.has_value());
    const float x = row->box.x + row->box.w / 2, y = row->box.y + row->box.h / 2;
    // The two clicks are a few software-rendered frames apart, which on a
    // loaded machine can outlast ImGui's 0.3 s double-click time; what is
    // tested is what a double-click does, not how quick it must be.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(run.h->imgui(run.id));
    ImGui::GetIO().MouseDoubleClickTime = 5.0f;
    ImGui::SetCurrentContext(previous);
    run.h->click(run.id, x, y);
    run.frame(2);
    EXPECT_EQ(run.app->model.library_view.selected, std::vector<std::string>{rows[1].id});
    EXPECT_TRUE(run.app->model.tabs.items.empty());
    run.h->click(run.id, x, y);  // the second click of a double-click
    run.frame(3);
    ASSERT_EQ(run.app->model.tabs.items.size(), 1u) << "the capture opened once";
    EXPECT_EQ(model::library_identity(run.app->model.tabs.items[0]),
              std::optional<std::string>(rows[1].id));
}

TEST(Sidebar, MoveToTrashFromACardClosesTheTabAndWritesTheIndex) {
    AppRun run;
    ASSERT_TRUE(run.start());
    run.frame(2);
    core::library::Library* store = run.app->model.library->store();
    ASSERT_NE(store, nullptr);
    auto id = store->add_document(core::Document::create(solid(120, 80, {250, 180, 0, 255})));
    ASSERT_TRUE(id);
    store->get(*id)->pinned = true;
    ASSERT_TRUE(store->save());
    run.app->model.tabs.open_library_item(*id, model::Tabs::Show::Now);
    run.frame(3);
    ASSERT_EQ(run.app->model.tabs.items.size(), 1u);
    auto card = run.h->find(run.id, "card:0");
    ASSERT_TRUE(card.has_value());
    run.h->click(run.id, card->box.x + card->box.w / 2, card->box.bottom() - 8,
                 frame::PointerButton::Secondary);
    run.frame(2);
    save_shot(run, "sidebar_card_menu.png");
    ASSERT_TRUE(shown(run, "Unpin from Sidebar")) << "the pinned mark chooses the label";
    ASSERT_TRUE(run.h->click_item(run.id, "Move to Trash"));
    run.frame(2);
    EXPECT_TRUE(run.app->model.tabs.items.empty()) << "the tab closed in the same frame";
    auto reread = core::library::Library::open(run.library_root());
    ASSERT_TRUE(reread);
    ASSERT_NE(reread->get(*id), nullptr);
    EXPECT_TRUE(reread->get(*id)->in_trash());
    EXPECT_FALSE(reread->get(*id)->pinned);
}

// Real key presses from xdotool, through the X server, GLFW and the frame.
TEST(Shortcuts, RealKeyPressesReachTheTable) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
    AppRun run;
    ASSERT_TRUE(run.start());
    run.app->model.show_library = false;
    run.frame(2);
    const auto [x, y] = run.h->screen_position(run.id);
    ASSERT_TRUE(run.h->x_move(x + 600, y + 300));  // keys go to the window under the pointer
    run.frame(2);
    auto keys = [&](const char* combo) {
        const std::string cmd = std::string("xdotool key --clearmodifiers ") + combo;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        for (int i = 0; i < 40; ++i) {
            run.h->settle(5);
            run.frame();
        }
    };
    keys("ctrl+1");
    EXPECT_TRUE(run.app->model.show_library) << "Ctrl+1 shows the Library";
    const bool sidebar = run.app->model.settings.show_tray;
    keys("ctrl+alt+t");
    EXPECT_NE(run.app->model.settings.show_tray, sidebar) << "Ctrl+Alt+T toggles the sidebar";
    keys("alt+a");
    EXPECT_EQ(run.app->model.tool, core::Tool::Arrow) << "Alt+A takes the Arrow tool";
    EXPECT_FALSE(run.app->model.show_library) << "choosing a tool leaves the Library view";
    keys("ctrl+alt+h");
    EXPECT_EQ(run.app->model.tool, core::Tool::Arrow) << "Ctrl+Alt+H is no tool key";
}

}  // namespace
}  // namespace qy::app::test
