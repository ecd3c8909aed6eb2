// The help window as ImGui draws it in a real window: article switching by
// list, link and search, and a screenshot for a person to read.

#include "app/shell/help.hpp"
#include "app/shell/theme.hpp"
#include "test_apps.hpp"

#include <imgui.h>

namespace qy::app::test {
namespace {

using shell::HelpUi;
namespace help = shell::help;

struct HelpWindow {
    std::unique_ptr<frame::Harness> h;
    frame::WindowId id = 0;
    HelpUi ui;

    explicit HelpWindow(bool dark) {
        h = make_harness();
        if (!h) return;
        frame::WindowOptions o = small_window("help");
        o.width = 900;
        o.height = 640;
        ScriptedApp* app = nullptr;
        auto opened = h->open(o, [&app, dark](frame::Context&) {
            shell::install_fonts();
            shell::apply(dark ? shell::UiTheme::Dark : shell::UiTheme::Light);
            auto a = std::make_unique<ScriptedApp>();
            app = a.get();
            return a;
        });
        EXPECT_TRUE(opened.has_value());
        id = *opened;
        app->on_ui = [this, dark](frame::Context& c) {
            help::show(ui, help::HelpColors::from(dark), ImVec2(c.width(), c.height()));
        };
    }
    std::string current() const { return std::string(help::articles()[ui.current].slug); }
};

TEST(HelpWindow, ListLinksAndSearchSwitchArticles) {
    ScopedConfigHome home;
    HelpWindow w(true);
    ASSERT_TRUE(w.h);
    w.ui.show_article("library");
    w.h->draw(3);
    ASSERT_TRUE(w.h->find(w.id, "Getting Started"));

    // The last item of that label is the article's link, not the list entry.
    ASSERT_TRUE(w.h->click_item(w.id, "Getting Started"));
    w.h->draw(2);
    EXPECT_EQ(w.current(), "getting-started");

    ASSERT_TRUE(w.h->click_item(w.id, "Capture Window & Presets"));
    w.h->draw(2);
    EXPECT_EQ(w.current(), "capture-window");

    // A query only one article holds switches to it; clearing keeps it.
    ASSERT_TRUE(w.h->click_item(w.id, "Search help"));
    w.h->type(w.id, "WL-Clipboard ");
    w.h->draw(2);
    EXPECT_EQ(w.current(), "troubleshooting");
    EXPECT_FALSE(w.h->find(w.id, "The Library"));
    for (int i = 0; i < 13; ++i) w.h->tap(w.id, frame::Key::Backspace);
    w.h->draw(2);
    EXPECT_EQ(w.ui.search, "");
    EXPECT_EQ(w.current(), "troubleshooting");
    EXPECT_TRUE(w.h->find(w.id, "The Library"));

    // Nothing matches: the article stays and the list says so.
    w.h->type(w.id, "zqxj");
    w.h->draw(2);
    EXPECT_EQ(w.current(), "troubleshooting");
    EXPECT_FALSE(w.h->find(w.id, "The Library"));
}

TEST(HelpWindow, EscapeClosesItButFirstLeavesTheSearchField) {
    ScopedConfigHome home;
    HelpWindow w(true);
    ASSERT_TRUE(w.h);
    w.ui.show_article("image");
    w.h->draw(3);
    ASSERT_TRUE(w.ui.open);
    w.h->tap(w.id, frame::Key::Escape);
    w.h->draw(2);
    EXPECT_FALSE(w.ui.open);

    w.ui.show_article("image");
    w.h->draw(3);
    ASSERT_TRUE(w.h->click_item(w.id, "Search help"));
    w.h->type(w.id, "crop");
    w.h->draw(2);
    w.h->tap(w.id, frame::Key::Escape);
    w.h->draw(2);
    EXPECT_TRUE(w.ui.open) << "the first Escape only leaves the field";
    w.h->tap(w.id, frame::Key::Escape);
    w.h->draw(2);
    EXPECT_FALSE(w.ui.open);
}

TEST(HelpWindow, ScreenshotsForReading) {
    ScopedConfigHome home;
    for (const bool dark : {true, false}) {
        HelpWindow w(dark);
        ASSERT_TRUE(w.h);
        w.ui.show_article("capturing");
        w.h->draw(3);
        auto shot = w.h->screenshot(w.id);
        ASSERT_TRUE(shot) << shot.error().to_string();
        const char* name = dark ? "help_window_dark.png" : "help_window_light.png";
        ASSERT_TRUE(frame::write_png(*shot, std::filesystem::path(QY_BUILD_DIR) / name));
        // The window is closable with its close button.
        w.ui.open = false;
        w.h->draw(1);
    }
}

}  // namespace
}  // namespace qy::app::test
