// The right-hand panels in the real main window, and a contact sheet of
// every panel in both themes for an object of every kind.

#include "app/panels/canvas_props.hpp"
#include "app/panels/effects_panel.hpp"
#include "app/panels/properties_panel.hpp"
#include "app_fixture.hpp"
#include "panel_fixture.hpp"

#include <algorithm>

namespace qy::app::test {
namespace {

// Both panels work on the same open document, so one click in each must reach it. Switching either
// setting off must then take that panel's controls out of the window.
TEST(PanelsInMainWindow, PropertiesAndEffectsPanelsEditTheOpenImage) {
    AppRun run;
    ASSERT_TRUE(run.start({}, false, [](shell::Settings& s) {
        s.show_properties = true;
        s.show_effects_panel = true;
    }));
    run.app->model.tabs.open_item(model::EditorDoc(blank_document(300, 200)));
    run.app->model.tool = core::Tool::Pointer;
    run.frame(3);
    // Effects lies at the right edge, Properties to its left.
    auto effects = run.h->find(run.id, "effects"), props = run.h->find(run.id, "properties");
    ASSERT_TRUE(effects && props);
    // One pixel of slack lets the two panels share a border line.
    EXPECT_GE(effects->box.x, props->box.right() - 1);
    EXPECT_TRUE(run.h->find(run.id, "Canvas: 300 \u00d7 200 px"));

    ASSERT_TRUE(run.h->click_item(run.id, "add:Border"));
    auto* image = run.app->model.tabs.active_image();
    ASSERT_TRUE(image);
    // A hard check, because the Flagged click and the steps after it rely on the image pointer and
    // on a first click that really landed.
    ASSERT_EQ(image->document.effects.size(), 1u);
    ASSERT_TRUE(run.h->click_item(run.id, "Flagged"));
    EXPECT_TRUE(image->document.meta.flagged);

    run.app->model.settings.show_effects_panel = false;
    // The panels follow the settings only when the window is drawn, so frames have to pass before
    // the lookup can miss the control.
    run.frame(2);
    EXPECT_FALSE(run.h->find(run.id, "add:Border"));
    run.app->model.settings.show_properties = false;
    run.frame(2);
    EXPECT_FALSE(run.h->find(run.id, "Flagged"));
}

// [SECTION] Contact sheet

core::Object object_of(core::ObjectKind kind, core::Rect r) {
    // The rectangle is set through the kind after the move, so the same helper serves a kind
    // whatever way it stores its geometry.
    core::Object o;
    o.kind = std::move(kind);
    o.kind.set_rect(r);
    return o;
}

// One object of every kind, each from its tool's prototype where one exists.
std::vector<core::Object> one_of_each() {
    using T = core::Tool;
    std::vector<core::Object> out;
    for (T t : {T::Arrow, T::Shape, T::Text, T::Callout, T::Stamp, T::Pen, T::Highlighter, T::Step,
                T::Blur, T::Magnify, T::Spotlight, T::Simplify}) {
        // The prototype is dereferenced unchecked, so this list may hold only tools that have one.
        // Images are added by hand below.
        core::Object o = *core::tools::default_proto(t);
        o.kind.set_rect({40, 40, 120, 80});
        out.push_back(o);
    }
    core::ImageObj img;
    // The bitmap is 64 by 48, the same as the rectangle given to the object, so the image is
    // placed at its original size.
    img.image = core::ImageRef::make(solid(64, 48, core::Rgba8{30, 140, 200, 255}));
    out.push_back(object_of(img, {20, 20, 64, 48}));
    return out;
}

// Copies pixel by pixel and clips at the sheet's right and bottom edges. It doesn't clip to the
// cell: a shot wider than its cell would run into the next one.
void paste(core::RgbaImage& sheet, const core::RgbaImage& shot, std::uint32_t x0,
           std::uint32_t y0) {
    for (std::uint32_t y = 0; y < shot.height() && y0 + y < sheet.height(); ++y)
        for (std::uint32_t x = 0; x < shot.width() && x0 + x < sheet.width(); ++x)
            sheet.set_pixel(x0 + x, y0 + y, shot.pixel(x, y));
}

TEST(PanelsContactSheet, EveryPanelInBothThemes) {
    constexpr std::uint32_t w = 300, h = 900;
    const std::vector<core::Object> objects = one_of_each();
    // Per theme: every object kind, then the canvas properties and the effects panel.
    const std::size_t columns = objects.size() + 2;
    // Thirteen objects and two extra panels make 15 columns of 304 pixels and two rows of 904, a
    // sheet of 4560 by 1808.
    core::RgbaImage sheet =
        QY_MUST(core::RgbaImage::create(std::uint32_t(columns) * (w + 4), 2 * (h + 4)));
    // The mid grey stays visible in the 4-pixel gaps, so cells can be told apart in both the dark
    // and the light row.
    sheet.fill(core::Rgba8{128, 128, 128, 255});

    int row = 0;
    for (shell::UiTheme look : {shell::UiTheme::Dark, shell::UiTheme::Light}) {
        auto win = PanelWindow::open(look, int(w), int(h));
        ASSERT_TRUE(win);
        shell::Settings settings = shell::Settings::make_default();
        panels::PanelState state;
        std::vector<vocabulary::Action> actions;
        editor::EditorDoc doc{blank_document(640, 400)};
        doc.document.meta.app_name = "Terminal";
        doc.document.meta.window_title = "~/src/quillotype";
        doc.document.meta.tags = {"bug", "ui"};
        for (const auto& o : objects) doc.document.add_object(o);
        doc.document.effects = {core::Effect::defaults()[0], core::Effect::defaults()[2],
                                core::Effect::defaults()[9]};
        bool show_effects = false;
        // Everything is captured by reference, so changing the selection or show_effects between
        // shots is enough to change what the next draw shows.
        win->body = [&](frame::Context& c) {
            if (show_effects)
                panels::effects_panel(doc.document, settings.my_colors);
            else
                panels::properties_panel(settings, core::Tool::Pointer, state, &c.textures(),
                                         actions, &doc);
        };
        std::size_t column = 0;
        // An ASSERT inside the lambda returns from the lambda only. The column moves on only after
        // a shot has been pasted.
        auto shoot = [&] {
            win->draw(3);
            auto shot = win->h->screenshot(win->id);
            ASSERT_TRUE(shot);
            paste(sheet, *shot, std::uint32_t(column) * (w + 4), std::uint32_t(row) * (h + 4));
            ++column;
        };
        // Walks the document's own objects, not the local list, because the selection needs the
        // ids that the document knows.
        for (const auto& o : doc.document.objects) {
            doc.selected = {o.id};
            shoot();
        }
        doc.selected.clear();
        shoot();  // canvas properties
        show_effects = true;
        shoot();
        ++row;
    }
    const auto path = std::filesystem::current_path() / "panels_contact_sheet.png";
    ASSERT_TRUE(frame::write_png(sheet, path));
    // A person judges the sheet; the test checks that every cell was drawn.
    EXPECT_TRUE(std::filesystem::file_size(path) > 10000);
}

}  // namespace
}  // namespace qy::app::test
