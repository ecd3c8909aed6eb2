// The composition dialogs in a real main window, opened from the Image
// menu with real clicks: which templates take clicks, what Create, Combine
// and Create Video make, and screenshots of the three in the build folder.

#include "app_fixture.hpp"
#include "core/export/templates.hpp"
#include "support/wait.hpp"

#include <fmt/format.h>

namespace qy::app::test {
namespace {

namespace dialog = vocabulary::dialog;

// The pointers this fixture hands out reach into the dialog held by the model itself, so they are
// good only while that dialog stays open. The tests therefore call current again after a click
// that may have changed or closed it.
struct CompositionWindow : AppRun {
    bool begin() { return start_bare(); }
    void open_tab(std::uint32_t w, std::uint32_t hgt, core::Rgba8 c) {
        app->model.tabs.open_item(model::EditorDoc(core::Document::create(solid(w, hgt, c))));
        h->settle(5);
    }
    // Image ▸ `entry`, then frames until the worker's pictures opened its dialog.
    template <class D>
    D* from_image_menu(std::string_view entry) {
        click("menu:Image");
        click(entry);
        // Each attempt draws one frame, so the window keeps working while the worker prepares the
        // pictures. A timeout is recorded with EXPECT because ASSERT cannot be used in a function
        // that returns a value; the caller then gets null and stops at its own ASSERT_NE.
        EXPECT_TRUE(qy::test::poll_until([&] {
            h->draw(1);
            return current<D>() != nullptr;
        }));
        h->settle(5);
        return current<D>();
    }
    template <class D>
    D* current() {
        // Null means either that no dialog is open or that the open one is of another type.
        return app->model.dialog ? std::get_if<D>(&*app->model.dialog) : nullptr;
    }
    void shot(const std::string& name) {
        if (auto s = h->screenshot(id))
            EXPECT_TRUE(
                frame::write_png(*s, std::filesystem::path(QY_BUILD_DIR) / name).has_value());
    }
    std::string label_of(std::string_view template_id) {
        // The result of find is used unchecked, so the id has to be one of the known templates.
        // The string must match the dialog's entry exactly, dash included, because entries are
        // looked up by label.
        const auto* t = core::templates::find(template_id);
        return fmt::format("{} \u2014 {}", t->title, t->description);
    }
};

TEST(CompositionDialogs, TemplateWithOneImageOffersOnlyItsLayouts) {
    CompositionWindow r;
    ASSERT_TRUE(r.begin());
    r.open_tab(300, 200, {40, 120, 200, 255});
    auto* d = r.from_image_menu<dialog::FromTemplate>("Create from Template\u2026");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->template_id, "steps-vertical");
    EXPECT_EQ(d->title, "How to \u2026");
    EXPECT_TRUE(r.h->find(r.id, "1 image(s) selected"));
    for (const auto& t : core::templates::k_templates) {
        auto item = r.h->find(r.id, r.label_of(t.id));
        ASSERT_TRUE(item) << t.id;
        // With one tab open, a template that needs two images must be greyed, and one that needs
        // one or none must be enabled.
        EXPECT_EQ(item->enabled, t.min_images <= 1) << t.id;
    }
    r.shot("composition_template_dialog.png");
    // A dimmed layout ignores the click; an enabled one takes it.
    r.click(r.label_of("process-horizontal"));
    EXPECT_EQ(r.current<dialog::FromTemplate>()->template_id, "steps-vertical");
    r.click(r.label_of("quick-tip"));
    EXPECT_EQ(r.current<dialog::FromTemplate>()->template_id, "quick-tip");
    r.click("Create");
    EXPECT_FALSE(r.app->model.dialog);
    // Create works within the click: the source tab and the new one make two, with no polling
    // needed.
    ASSERT_EQ(r.app->model.tabs.items.size(), 2u);
    auto* made = r.app->model.tabs.active_image();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->document.meta.capture_type, core::CaptureType::Template);
    EXPECT_TRUE(made->library_id) << "the template capture is in the library";
    EXPECT_EQ(made->document.objects.size(), 3u);
    // The canvas shows once its tiles are drawn: the picture's slot lies
    // under the window's centre.
    auto picture_shown = [&] {
        r.h->draw(1);
        auto s = r.h->screenshot(r.id);
        if (!s) return false;
        const core::Rgba8 p = s->pixel(s->width() / 2, s->height() / 2);
        // Each channel may be off by 12 from the source colour, so red passes from 28 to 52, green
        // from 108 to 132 and blue from 188 to 212. This leaves room for scaling and blending.
        return std::abs(p.r - 40) <= 12 && std::abs(p.g - 120) <= 12 && std::abs(p.b - 200) <= 12;
    };
    EXPECT_TRUE(qy::test::poll_until(picture_shown));
    r.shot("composition_template_made.png");
}

TEST(CompositionDialogs, CombineJoinsTheOpenImagesInARow) {
    CompositionWindow r;
    ASSERT_TRUE(r.begin());
    r.open_tab(120, 80, {200, 40, 40, 255});
    r.open_tab(100, 60, {40, 200, 40, 255});
    auto* d = r.from_image_menu<dialog::CombineImages>("Combine Images\u2026");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->direction, 1);
    EXPECT_EQ(d->spacing, 10u);
    EXPECT_EQ(d->background, (core::Color{255, 255, 255, 255}));
    r.shot("composition_combine_dialog.png");
    r.click("Horizontal");
    EXPECT_EQ(r.current<dialog::CombineImages>()->direction, 0);
    r.click("Combine");
    EXPECT_FALSE(r.app->model.dialog);
    auto* made = r.app->model.tabs.active_image();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->document.meta.capture_type, core::CaptureType::Combined);
    // The two widths and the default spacing of 10 add up to 230, while the height is that of the
    // taller picture, 80.
    EXPECT_EQ(made->document.base.width(), 100u + 10 + 120);
    EXPECT_EQ(made->document.base.height(), 80u);
    // The tabs' order: the one opened last is first, at the left.
    EXPECT_EQ(made->document.base.image().pixel(5, 40), (core::Rgba8{40, 200, 40, 255}));
}

TEST(CompositionDialogs, CreateVideoClosesAtOnceAndOpensTheVideoLater) {
    CompositionWindow r;
    ASSERT_TRUE(r.begin());
    r.open_tab(320, 240, {200, 40, 40, 255});
    r.open_tab(320, 240, {40, 40, 200, 255});
    auto* d = r.from_image_menu<dialog::VideoFromImages>("Create Video from Images\u2026");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(r.h->find(r.id, "2 image(s) \u2014 each shown as a slide"));
    r.shot("composition_video_dialog.png");
    r.click("10");
    EXPECT_EQ(r.current<dialog::VideoFromImages>()->fps, 10u);
    r.click("Create Video");
    EXPECT_FALSE(r.app->model.dialog) << "closed at once";
    // Unless the worker already answered, the busy text shows meanwhile.
    if (!r.app->model.tabs.active_video())
        EXPECT_EQ(r.app->model.status, std::optional<std::string>("Creating video\u2026"));
    // Encoding gets up to 60 seconds. The frames drawn by the poll let the window take in the
    // worker's answer, and a timeout prints the last toast and the tab count to show how far it
    // got.
    ASSERT_TRUE(qy::test::poll_until(
        [&] {
            r.h->draw(1);
            return r.app->model.tabs.active_video() != nullptr;
        },
        std::chrono::seconds(60)))
        << (r.app->model.toasts.empty() ? "no toast" : r.app->model.toasts.back().text)
        << ", tabs: " << r.app->model.tabs.items.size();
    EXPECT_FALSE(r.app->model.status);
    EXPECT_EQ(r.app->model.tabs.items.size(), 3u);
    // The video joins the two pictures as a third tab and, being the newest, sits first and
    // active.
    EXPECT_EQ(r.app->model.tabs.active, 0u);
}

}  // namespace
}  // namespace qy::app::test
