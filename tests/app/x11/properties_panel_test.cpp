// The Properties panel with its object, style and quick-style editors in a
// real window: the subject and heading, the editors of every kind, the
// gesture rule of undo steps, quick styles and themes.

#include "app/panels/object_props.hpp"
#include "app/panels/properties_panel.hpp"
#include "app/panels/quick_styles.hpp"
#include "app/panels/style_fields.hpp"
#include "panel_fixture.hpp"

namespace qy::app::test {
namespace {

using core::Tool;
namespace action = vocabulary::action;

// Leaves everything but the kind at its default. Several tests count on that: an opacity of 1 and
// no shadow at the start.
core::Object object_of(core::ObjectKind kind) {
    core::Object o;
    o.kind = std::move(kind);
    return o;
}

// The end head decides how the panel names the object: with None it is called a Line, otherwise an
// Arrow.
core::Object arrow(core::Point a, core::Point b, core::ArrowHead end = core::ArrowHead::Arrow) {
    core::ArrowObj x;
    x.start = a;
    x.end = b;
    x.stroke = core::Stroke{core::Color{255, 0, 0, 255}, 4};
    x.end_head = end;
    return object_of(x);
}

core::Object shape(core::ShapeKind kind = core::ShapeKind::Rectangle) {
    core::ShapeObj s;
    s.shape = kind;
    s.rect = {10, 10, 80, 40};
    s.fill = core::Paint(core::SolidPaint{core::Color{255, 0, 0, 255}});
    return object_of(s);
}

// The bitmap is 800 by 600 by default but the rectangle 100 by 100, so there is a difference for
// "Original size" to undo.
core::Object image(core::ImageRole role, std::uint32_t w = 800, std::uint32_t h = 600) {
    core::ImageObj i;
    i.rect = {0, 0, 100, 100};
    i.image = core::ImageRef::make(QY_MUST(core::RgbaImage::create(w, h)));
    i.role = role;
    return object_of(i);
}

// Holds all that the panel reads and writes, so a test changes a field, draws and looks at the
// result. The draw callback keeps the address of this struct, so it must not be moved or copied
// once built.
struct PropsWindow {
    std::unique_ptr<PanelWindow> w;
    shell::Settings settings = shell::Settings::make_default();
    editor::EditorDoc doc{blank_document(400, 300)};
    Tool tool = Tool::Pointer;
    bool with_doc = true;
    panels::PanelState state;
    std::vector<vocabulary::Action> actions;

    // Opening the window may fail and leave w null, which is why each test checks it before the
    // first draw.
    explicit PropsWindow(shell::UiTheme look = shell::UiTheme::Dark) : w(PanelWindow::open(look, 300, 1000)) {
        if (w)
            w->body = [this](frame::Context& c) {
                // Tool, selection and with_doc are read anew at each draw; a null document stands
                // for having no image open.
                panels::properties_panel(settings, tool, state, &c.textures(), actions,
                                         with_doc ? &doc : nullptr);
            };
    }
    std::uint64_t add(core::Object o) { return doc.document.add_object(std::move(o)); }
    // Dereferences the lookup unchecked: pass only an id that add() returned and that is still in
    // the document.
    core::Object& obj(std::uint64_t id) { return *doc.document.find(id); }
};

// [SECTION] Subject, heading, kind label

TEST(PropertiesPanel, SubjectHeadingAndKindLabel) {
    struct Case {
        const char* name;
        core::Object object;
        const char* heading;
        const char* select_all;
        bool theme_row;
    };
    // The image rows carry the tool's heading "Select", yet their button names the kind by role,
    // Image or Cursor. They also lack the theme and quick-style rows.
    const Case cases[] = {
        {"arrow", arrow({0, 0}, {50, 50}), "Arrow", "Select all Arrow objects", true},
        {"arrow without heads", arrow({0, 0}, {50, 50}, core::ArrowHead::None), "Line",
         "Select all Line objects", true},
        {"pasted image", image(core::ImageRole::Pasted), "Select", "Select all Image objects",
         false},
        {"captured cursor", image(core::ImageRole::Cursor), "Select", "Select all Cursor objects",
         false},
        {"shape", shape(), "Shape", "Select all Shape objects", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so neither the selection nor queued actions carry over; the
        // check for exactly one action depends on it.
        PropsWindow p;
        ASSERT_TRUE(p.w);
        p.doc.selected = {p.add(c.object)};
        p.w->draw(2);
        EXPECT_TRUE(p.w->has(std::string("heading:") + c.heading));
        EXPECT_EQ(p.w->has("theme"), c.theme_row);
        EXPECT_EQ(p.w->has("qs-add"), c.theme_row);
        ASSERT_TRUE(p.w->click(c.select_all));
        ASSERT_EQ(p.actions.size(), 1u);
        const auto* sel = std::get_if<action::SelectAllOfKind>(&p.actions[0]);
        ASSERT_TRUE(sel);
        // Builds the label again from the queued kind, so button and action can't drift apart. For
        // an arrow without heads the kind must read "Line", not "Arrow".
        EXPECT_EQ("Select all " + sel->kind + " objects", c.select_all);
    }
}

TEST(PropertiesPanel, FirstSelectedNotZOrderAndLineBecomesArrow) {
    PropsWindow p;
    ASSERT_TRUE(p.w);
    const auto line = p.add(arrow({0, 0}, {50, 0}, core::ArrowHead::None));
    const auto box = p.add(shape());
    p.doc.selected = {box, line};  // the shape was selected first, the line lies below
    p.w->draw(2);
    EXPECT_TRUE(p.w->has("heading:Shape"));
    // The same two objects in the other order: only the first id decides which object the panel
    // describes.
    p.doc.selected = {line, box};
    p.w->draw(2);
    EXPECT_TRUE(p.w->has("heading:Line"));
    // Giving the line a head changes its name, so heading and button must both follow within the
    // next frames.
    ASSERT_TRUE(p.w->choose("head-End", "Arrow"));
    p.w->draw(2);
    EXPECT_TRUE(p.w->has("heading:Arrow"));
    EXPECT_TRUE(p.w->has("Select all Arrow objects"));
    // The shape is of another kind: the edit leaves it alone.
    EXPECT_TRUE(std::holds_alternative<core::ShapeObj>(p.obj(box).kind));
}

TEST(PropertiesPanel, NothingSelectedShowsToolBodies) {
    struct Case {
        Tool tool;
        bool with_doc;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    // Each row lists telling controls, not the whole page. The pairs to note are those without a
    // document: Pointer loses the canvas colour, and Crop keeps its aspect choices but loses its
    // two buttons.
    const Case cases[] = {
        {Tool::Pointer, true, {"heading:Select", "Canvas color"}, {"Tool Properties"}},
        {Tool::Pointer, false, {"heading:Select"}, {"Canvas color"}},
        {Tool::Crop, false, {"Aspect ratio", "16:9"}, {"Crop", "Cancel"}},
        {Tool::Fill, true, {"paint-Fill", "Tolerance", "Click an area of the image to fill it."}, {}},
        {Tool::Eraser, true, {"Size", "Square brush"}, {}},
        {Tool::MagicWand, true, {"Contiguous", "Crop", "Delete", "Fill", "Blur", "Invert", "Copy"},
         {}},
        {Tool::Arrow, true, {"heading:Arrow", "theme", "Quick Styles", "Tool Properties"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::tools::code(c.tool));
        PropsWindow p;
        ASSERT_TRUE(p.w);
        p.tool = c.tool;
        p.with_doc = c.with_doc;
        p.w->draw(2);
        for (const auto& s : c.shown) EXPECT_TRUE(p.w->has(s)) << s;
        for (const auto& s : c.hidden) EXPECT_FALSE(p.w->has(s)) << s;
    }
}

TEST(PropertiesPanel, SelectionButtonsQueueTheirActions) {
    PropsWindow p;
    ASSERT_TRUE(p.w);
    p.tool = Tool::Selection;
    p.w->draw(2);
    // The buttons only queue actions and nothing here carries them out, so Crop or Delete leaves
    // the others in place. The order of the clicks is the order checked below.
    for (const char* b : {"Crop", "Delete", "Fill", "Blur", "Invert", "Copy"}) ASSERT_TRUE(p.w->click(b));
    ASSERT_EQ(p.actions.size(), 6u);
    EXPECT_TRUE(std::holds_alternative<action::CropToSelection>(p.actions[0]));
    EXPECT_TRUE(std::holds_alternative<action::DeletePixels>(p.actions[1]));
    EXPECT_TRUE(std::holds_alternative<action::FillSelection>(p.actions[2]));
    EXPECT_TRUE(std::holds_alternative<action::BlurSelection>(p.actions[3]));
    EXPECT_TRUE(std::holds_alternative<action::InvertSelection>(p.actions[4]));
    EXPECT_TRUE(std::holds_alternative<action::Copy>(p.actions[5]));
}

TEST(PropertiesPanel, CropSizeCancelAndRestartSequence) {
    PropsWindow p;
    ASSERT_TRUE(p.w);
    p.tool = Tool::Crop;
    p.w->draw(2);
    // Without a crop rectangle the size shown is that of the whole canvas.
    EXPECT_TRUE(p.w->has("400 \u00d7 300 px"));
    // Sizes are rounded to the nearest pixel: 399.6 shows as 400, where cutting off would give
    // 399, and 200.4 shows as 200.
    p.doc.crop = core::Rect{3, 4, 399.6f, 200.4f};
    p.w->draw(2);
    EXPECT_TRUE(p.w->has("400 \u00d7 200 px"));
    ASSERT_TRUE(p.w->click("Crop"));
    ASSERT_EQ(p.actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<action::Crop>(p.actions[0]));
    // Cancel works at once and not through the queue: it clears the rectangle and leaves no undo
    // step, while Crop before it queued an action.
    ASSERT_TRUE(p.w->click("Cancel"));
    EXPECT_FALSE(p.doc.crop);
    EXPECT_TRUE(p.doc.document.history().undo.empty());
    ASSERT_TRUE(p.w->click("16:9"));
    EXPECT_EQ(p.settings.tool_settings.crop_aspect, (std::pair<std::uint32_t, std::uint32_t>{16, 9}));

    p.tool = Tool::Step;
    p.w->draw(2);
    for (int i = 0; i < 2; ++i) {
        // Cleared by hand before each click, so the second round shows that the button can ask
        // again after a request has been used up.
        p.settings.tool_settings.step_sequence_restart = false;
        ASSERT_TRUE(p.w->click("Restart sequence"));
        EXPECT_TRUE(p.settings.tool_settings.step_sequence_restart);
    }
}

TEST(PropertiesPanel, NoneAsFillToolPaintStoresTransparentSolid) {
    PropsWindow p;
    ASSERT_TRUE(p.w);
    p.tool = Tool::Fill;
    p.w->draw(2);
    // This paint is not optional, so None has to be stored as a solid colour of zero alpha. The
    // next frame can then no longer tell it from a solid and shows the colour row.
    ASSERT_TRUE(p.w->choose("paint-Fill", "None"));
    EXPECT_EQ(p.settings.tool_settings.fill_paint,
              core::Paint(core::SolidPaint{core::Color{0, 0, 0, 0}}));
    p.w->draw(2);
    EXPECT_TRUE(p.w->has("Color"));  // shown as "Solid" again
}

// [SECTION] Undo steps of style edits

TEST(PropertiesPanel, AnOpacityDragIsOneUndoStepPerGesture) {
    PropsWindow p;
    ASSERT_TRUE(p.w);
    const auto a = p.add(shape()), b = p.add(shape()), c = p.add(arrow({0, 0}, {9, 9}));
    // The first id makes the shape the subject. The second shape is of the same kind and follows
    // the edit, the arrow is there to show that others don't.
    p.doc.selected = {a, b, c};
    p.w->draw(2);
    // The two numbers are shares of the slider's width, from the press to the release. However
    // many values the drag passes through, only one undo step may remain.
    p.w->drag_slider("Opacity %", 0.98f, 0.4f);
    EXPECT_LT(p.obj(a).opacity, 0.9f);
    EXPECT_EQ(p.obj(b).opacity, p.obj(a).opacity);  // same kind: carried over
    EXPECT_EQ(p.obj(c).opacity, 1.0f);              // another kind stays
    EXPECT_EQ(undo_labels(p.doc.document), std::vector<std::string>{"Change Properties"});
    // A second press starts a new gesture, so it adds a step of its own although the label is the
    // same.
    p.w->drag_slider("Opacity %", 0.4f, 0.7f);
    EXPECT_EQ(undo_labels(p.doc.document),
              (std::vector<std::string>{"Change Properties", "Change Properties"}));

    // With nothing selected only the tool's current style changes.
    PropsWindow q;
    ASSERT_TRUE(q.w);
    // With an empty selection the tool is the subject, so the drag ends up in the settings, which
    // have no undo history.
    q.tool = Tool::Shape;
    q.w->draw(2);
    q.w->drag_slider("Opacity %", 0.98f, 0.4f);
    EXPECT_LT(q.settings.style_for(Tool::Shape)->opacity, 0.9f);
    EXPECT_TRUE(q.doc.document.history().undo.empty());
}

// [SECTION] Object editors per kind

TEST(ObjectEditors, ControlsThatAppearAndTheirEffects) {
    PropsWindow p;
    ASSERT_TRUE(p.w);

    // Corner radius appears in the frame of the switch to Rounded Rectangle.
    const auto s = p.add(shape());
    p.doc.selected = {s};
    p.w->draw(2);
    EXPECT_FALSE(p.w->has("Corner radius"));
    ASSERT_TRUE(p.w->click("shape-kind"));
    auto entry = p.w->find("shape-kind:Rounded Rectangle");
    ASSERT_TRUE(entry);
    const float x = entry->box.x + entry->box.w / 2, y = entry->box.y + entry->box.h / 2;
    // Driven event by event so that exactly one frame is drawn after the release; more frames
    // would hide a control that appears late.
    p.w->h->move(p.w->id, x, y);
    p.w->draw();
    p.w->h->press(p.w->id, x, y);
    p.w->draw();
    p.w->h->release(p.w->id, x, y);
    p.w->draw();  // just this frame
    EXPECT_TRUE(p.w->has("Corner radius"));

    // Add tail / Remove tail.
    core::CalloutObj co;
    co.rect = {10, 20, 100, 50};
    const auto callout = p.add(object_of(co));
    p.doc.selected = {callout};
    p.w->draw(2);
    EXPECT_FALSE(p.w->has("Remove tail"));
    ASSERT_TRUE(p.w->click("Add tail"));
    const auto& tails = std::get<core::CalloutObj>(p.obj(callout).kind).tails;
    ASSERT_EQ(tails.size(), 1u);
    // The box ends at x 110 and y 70, so the new tip lies outside it, 20 to the right and 30
    // below.
    EXPECT_FLOAT_EQ(tails[0].x, 130);
    EXPECT_FLOAT_EQ(tails[0].y, 100);
    ASSERT_TRUE(p.w->click("Remove tail"));
    // The object is looked up again after the click instead of trusting the earlier reference.
    EXPECT_TRUE(std::get<core::CalloutObj>(p.obj(callout).kind).tails.empty());

    // Curved bows a fifth of the length to the side; a short arrow stays straight.
    const auto long_arrow = p.add(arrow({0, 0}, {100, 0}));
    p.doc.selected = {long_arrow};
    p.w->draw(2);
    ASSERT_TRUE(p.w->click("Curved"));
    const auto& ctl = std::get<core::ArrowObj>(p.obj(long_arrow).kind).control;
    ASSERT_TRUE(ctl);
    EXPECT_NEAR(ctl->x, 50, 1e-3);
    // The control point lies 40 to the side, twice the bow: a curve with one control point passes
    // halfway towards it, here at 20, a fifth of the length of 100.
    EXPECT_NEAR(ctl->y, 40, 1e-3);
    // At a length of 8 the same click has to leave the control point unset.
    const auto short_arrow = p.add(arrow({0, 0}, {8, 0}));
    p.doc.selected = {short_arrow};
    p.w->draw(2);
    ASSERT_TRUE(p.w->click("Curved"));
    EXPECT_FALSE(std::get<core::ArrowObj>(p.obj(short_arrow).kind).control);

    // Original size keeps the centre.
    const auto img = p.add(image(core::ImageRole::Pasted, 800, 600));
    p.doc.selected = {img};
    p.w->draw(2);
    ASSERT_TRUE(p.w->click("Original size"));
    // The old rectangle has its centre at 50, 50. Half of 800 and of 600 taken from that gives the
    // corner -350, -250, so the image grows evenly around the same spot.
    EXPECT_EQ(std::get<core::ImageObj>(p.obj(img).kind).rect, (core::Rect{-350, -250, 800, 600}));

    // Blur Solid → Pixelate → Solid gives opaque black.
    core::BlurObj blur;
    blur.rect = {0, 0, 50, 50};
    // Green to start with, so the black at the end shows that the colour doesn't survive the
    // change to Pixelate and back.
    blur.mode = core::SolidBlur{core::Color{0, 255, 0, 255}};
    const auto bl = p.add(object_of(blur));
    p.doc.selected = {bl};
    p.w->draw(2);
    ASSERT_TRUE(p.w->click("Pixelate"));
    EXPECT_TRUE(std::holds_alternative<core::PixelateBlur>(std::get<core::BlurObj>(p.obj(bl).kind).mode));
    EXPECT_TRUE(p.w->has("Intensity"));
    ASSERT_TRUE(p.w->click("Solid"));
    EXPECT_EQ(std::get<core::BlurObj>(p.obj(bl).kind).mode,
              core::BlurMode(core::SolidBlur{core::Color{0, 0, 0, 255}}));
}

TEST(ObjectEditors, ShadowRowIsAbsentOnlyForRegions) {
    core::SpotlightObj spot;
    core::BlurObj blur;
    core::PenObj pen;
    core::StepObj step;
    step.size = 30;
    struct Case {
        const char* name;
        core::Object object;
        bool shadow;
    };
    const Case cases[] = {{"spotlight", object_of(spot), false},
                          {"blur", object_of(blur), false},
                          {"pen", object_of(pen), true},
                          {"step", object_of(step), true},
                          {"shape", shape(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PropsWindow p;
        ASSERT_TRUE(p.w);
        const auto id = p.add(c.object);
        p.doc.selected = {id};
        p.w->draw(2);
        // A hard check, because the steps below for the kinds with a shadow need the row to be
        // there.
        ASSERT_EQ(p.w->has("Shadow"), c.shadow);
        if (!c.shadow) continue;
        ASSERT_TRUE(p.w->click("Shadow"));
        // Ticking the box fills in a ready shadow, black and partly transparent with an offset of
        // 3, 3, so it shows before any slider is touched.
        EXPECT_EQ(p.obj(id).shadow, (core::Shadow{core::Color{0, 0, 0, 110}, 3, 3, 6}));
        p.w->draw(2);
        p.w->drag_slider("Offset X", 0.5f, 4.0f);  // far past the end
        // The release lies at four times the slider's width, so the value stops at the end of the
        // range; the next drag does the same at the other end, -30.
        EXPECT_EQ(p.obj(id).shadow->offset_x, 30.0f);
        p.w->drag_slider("Offset Y", 0.5f, -4.0f);
        EXPECT_EQ(p.obj(id).shadow->offset_y, -30.0f);
        // The second click drops the whole shadow, not just its visibility: the optional is empty
        // again.
        ASSERT_TRUE(p.w->click("Shadow"));
        EXPECT_FALSE(p.obj(id).shadow);
    }
}

TEST(ObjectEditors, AlphaSlidersTruncateAndOpacityStopsAtFivePercent) {
    struct Case {
        float percent;
        std::uint8_t alpha;
    };
    // 128 of 255 is 50.196 percent. The slider shows the fraction, and only the way back to a byte
    // drops it.
    EXPECT_NEAR(panels::alpha_percent(128), 50.196f, 1e-3);
    // 99.9 percent is 254.745 and must become 254, where rounding would give 255. Only a full 100
    // yields an opaque colour.
    for (const Case c : {Case{40, 102}, Case{99.9f, 254}, Case{100, 255}, Case{0, 0}})
        EXPECT_EQ(panels::alpha_from_percent(c.percent), c.alpha) << c.percent;

    PropsWindow p;
    ASSERT_TRUE(p.w);
    core::HighlighterObj h;
    h.color = core::Color{255, 255, 0, 128};
    h.width = 10;
    h.points = {{0, 0}, {40, 0}};
    const auto id = p.add(object_of(h));
    p.doc.selected = {id};
    p.w->draw(2);
    // Two sliders share the label: the highlighter's colour alpha comes first.
    std::vector<frame::ItemRecord> sliders;
    // The recorded items of the last frame are searched by hand, since a lookup by label gives no
    // way to tell two equal labels apart.
    for (const auto& item : frame::recorded_items(p.w->h->imgui(p.w->id)))
        if (item.label == "Opacity %") sliders.push_back(item);
    ASSERT_EQ(sliders.size(), 2u);
    EXPECT_LT(sliders[0].box.y, sliders[1].box.y);
    p.w->drag_slider("Opacity %", 0.5f, -3.0f);  // the last one: the object's opacity
    EXPECT_FLOAT_EQ(p.obj(id).opacity, 0.05f);
    // The colour's own alpha must still be the value set above, which shows that the drag reached
    // the other slider.
    EXPECT_EQ(std::get<core::HighlighterObj>(p.obj(id).kind).color.a, 128);
}

TEST(ObjectEditors, StepFillNoneStoresTransparentSolid) {
    PropsWindow p;
    ASSERT_TRUE(p.w);
    core::StepObj step;
    step.center = {50, 50};
    step.size = 30;
    step.fill = core::Paint(core::SolidPaint{core::Color{255, 0, 0, 255}});
    step.text_color = core::Color{255, 255, 255, 255};
    const auto id = p.add(object_of(step));
    p.doc.selected = {id};
    p.w->draw(2);
    // As with the fill tool, a step always has a fill, so None turns into a solid of zero alpha.
    // The number's text colour must stay as it was.
    ASSERT_TRUE(p.w->choose("paint-Fill", "None"));
    const auto& s = std::get<core::StepObj>(p.obj(id).kind);
    EXPECT_EQ(s.fill, core::Paint(core::SolidPaint{core::Color{0, 0, 0, 0}}));
    EXPECT_EQ(s.text_color, (core::Color{255, 255, 255, 255}));
}

// [SECTION] Style field editors

TEST(StyleFields, PaintKindSwitches) {
    using K = panels::PaintKind;
    // Pink is the lighter partner that the switch makes from red: 255 stays, and 0 moves halfway
    // to white, to 128.
    const core::Color red{255, 0, 0, 255}, pink{255, 128, 128, 255};
    const core::Paint solid_red{core::SolidPaint{red}};
    struct Case {
        const char* name;
        std::optional<core::Paint> from;
        K to;
        std::optional<core::Paint> expect;
    };
    // Expected results of a change of kind. Linear runs from the colour to its lighter tone,
    // radial the other way round. With no paint to start from there is a fixed red, and a gradient
    // without stops gives opaque black.
    const Case cases[] = {
        {"solid to linear", solid_red, K::Linear,
         core::Paint{core::LinearPaint{{{0, red}, {1, pink}}, 90}}},
        {"solid to radial", solid_red, K::Radial, core::Paint{core::RadialPaint{{{0, pink}, {1, red}}}}},
        {"none to solid", std::nullopt, K::Solid,
         core::Paint{core::SolidPaint{core::Color{0xEF, 0x3B, 0x2D, 255}}}},
        {"stopless gradient to solid", core::Paint{core::LinearPaint{{}, 0}}, K::Solid,
         core::Paint{core::SolidPaint{core::Color{0, 0, 0, 255}}}},
        {"to none", solid_red, K::None, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(panels::switch_paint(c.from, c.to), c.expect) << c.name;
    // Halfway to white with halves rounded up: 0 gives 127.5 and so 128, 1 gives 128, 254 gives
    // 254.5 and so 255. Alpha is left alone.
    EXPECT_EQ(panels::light(core::Color{0, 1, 254, 7}), (core::Color{128, 128, 255, 7}));

    // Through the drop-down, with its rows in the same frame.
    auto w = PanelWindow::open();
    ASSERT_TRUE(w);
    // Three stops, one more than a switch creates, so a missing "Stop 3" afterwards shows that the
    // gradient was built anew and not just relabelled.
    std::optional<core::Paint> paint = core::Paint{core::RadialPaint{
        {{0, red}, {0.5f, pink}, {1, red}}}};
    std::vector<core::Color> custom;
    w->body = [&](frame::Context&) { panels::paint_ui("Fill", paint, custom); };
    w->draw(2);
    EXPECT_TRUE(w->has("Stop 3"));
    EXPECT_FALSE(w->has("Stop 4"));
    EXPECT_FALSE(w->has("Angle"));
    ASSERT_TRUE(w->choose("paint-Fill", "Linear"));
    // Looked up with no draw of its own after the choice, since the rows must already match the
    // new kind.
    EXPECT_TRUE(w->has("Angle"));
    EXPECT_FALSE(w->has("Stop 3"));
    ASSERT_TRUE(w->choose("paint-Fill", "Linear"));  // the current kind: nothing
    // Picking the current kind again must not rebuild the paint, so this is the result of the
    // first switch alone.
    EXPECT_EQ(paint, (core::Paint{core::LinearPaint{{{0, red}, {1, pink}}, 90}}));
}

TEST(StyleFields, OutlineFontSizeAndFamilyList) {
    auto w = PanelWindow::open();
    ASSERT_TRUE(w);
    panels::PanelState state;
    core::TextStyle style;
    std::vector<core::Color> custom;
    int changes = 0;
    w->body = [&](frame::Context&) { changes += panels::text_style_ui(state, style, custom); };
    w->draw(2);
    ASSERT_FALSE(state.font_families.empty());
    // Remembers where the list's storage lies; the same address after all the later frames shows
    // that the list was not replaced.
    const std::string* first = state.font_families.data();

    ASSERT_TRUE(w->click("Text outline"));
    EXPECT_EQ(style.outline, (core::Stroke{core::Color{0, 0, 0, 255}, 2, core::DashStyle::Solid}));
    // A width other than the default, so that switching the outline off and on can show which of
    // the two comes back.
    style.outline->width = 7;
    ASSERT_TRUE(w->click("Text outline"));
    EXPECT_FALSE(style.outline);
    ASSERT_TRUE(w->click("Text outline"));
    EXPECT_EQ(style.outline->width, 2);  // the earlier width is not remembered

    // The size field drags at 0.5 a point and holds 6…400.
    w->drag_slider("font-size", 0.5f, 40.0f);
    EXPECT_EQ(style.font.size, 400.0f);
    // A double click would turn an ImGui drag field into a text field, and the drag would then no
    // longer change the number.
    w->drag_slider("font-size", 0.05f, -40.0f);  // away from the last press: no double click
    EXPECT_EQ(style.font.size, 6.0f);
    // Both drags go far beyond the slider, first to the right and then to the left, and so find
    // the limits 3 and 0.6.
    w->drag_slider("Line spacing", 0.5f, 4.0f);
    EXPECT_FLOAT_EQ(style.line_spacing, 3.0f);
    w->drag_slider("Line spacing", 0.5f, -4.0f);
    EXPECT_FLOAT_EQ(style.line_spacing, 0.6f);
    w->draw(3);
    EXPECT_EQ(state.font_families.data(), first);  // filled once
}

// [SECTION] Quick styles and themes

TEST(QuickStyles, AddNamesByCountAndDeleteRemovesByIndex) {
    PropsWindow p;
    ASSERT_TRUE(p.w);
    p.tool = Tool::Pen;
    // Removes the styles that the default settings may hold for the pen, so the count starts at
    // zero.
    p.settings.quick_styles.erase(Tool::Pen);
    p.w->draw(2);
    EXPECT_FALSE(p.w->has("qs:0"));
    ASSERT_TRUE(p.w->click("qs-add"));
    ASSERT_EQ(p.settings.quick_styles[Tool::Pen].size(), 1u);
    EXPECT_EQ(p.settings.quick_styles[Tool::Pen][0].name, "Custom 1");
    // A new quick style is a copy of the tool's current style, which the highlighting further down
    // relies on.
    EXPECT_EQ(p.settings.quick_styles[Tool::Pen][0].proto, *p.settings.style_for(Tool::Pen));

    auto& list = p.settings.quick_styles[Tool::Pen];
    list = {list[0], list[0], list[0]};
    list[0].name = "x", list[1].name = "Custom 9", list[2].name = "y";
    // Only the middle entry now differs from the pen's current style, so it alone must lose the
    // highlight. Names play no part in that.
    list[1].proto.opacity = 0.5f;
    p.w->draw(2);
    // Identical prototypes are highlighted together, the other not.
    EXPECT_TRUE(p.w->has("qs-highlighted:0"));
    EXPECT_FALSE(p.w->has("qs-highlighted:1"));
    EXPECT_TRUE(p.w->has("qs-highlighted:2"));
    ASSERT_TRUE(p.w->click("qs-add"));
    // Three styles exist, so the new one is number 4. The entry called "Custom 9" is there to show
    // that the number comes from the count and not from the highest name, which would give 10.
    EXPECT_EQ(p.settings.quick_styles[Tool::Pen].back().name, "Custom 4");

    auto second = p.w->find("qs:1");
    ASSERT_TRUE(second);
    // The secondary button opens the tile's menu, and Delete in it must act on the tile that was
    // clicked, index 1.
    p.w->h->click(p.w->id, second->box.x + second->box.w / 2, second->box.y + second->box.h / 2,
                  frame::PointerButton::Secondary);
    p.w->draw(2);
    ASSERT_TRUE(p.w->click("Delete Quick Style"));
    const auto& after = p.settings.quick_styles[Tool::Pen];
    // Four entries less one. The first and the third must have kept their order, with the newly
    // added one behind them.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].name, "x");
    EXPECT_EQ(after[1].name, "y");
}

TEST(QuickStyles, PickRestylesSameKindSelectionAndStoresOnlyTheLook) {
    PropsWindow p;
    ASSERT_TRUE(p.w);
    // Differs from the selected shape in opacity, fill and rectangle, so the checks can tell the
    // look, which is taken over, from the geometry, which is not.
    core::Object picked = shape();
    picked.opacity = 0.5f;
    std::get<core::ShapeObj>(picked.kind).fill = core::Paint(core::SolidPaint{core::Color{0, 0, 255, 255}});
    p.settings.quick_styles[Tool::Shape] = {core::QuickStyle{"Blue", picked}};
    core::Object sel = shape();
    std::get<core::ShapeObj>(sel.kind).rect = {100, 100, 30, 30};
    const auto a = p.add(sel);
    const auto other = p.add(arrow({0, 0}, {20, 20}));
    p.doc.selected = {a, other};
    // A copy, not a reference, because the pick is about to change the stored style.
    const core::Object proto_before = *p.settings.style_for(Tool::Shape);
    p.w->draw(2);
    EXPECT_TRUE(p.w->has("Tool Properties"));

    auto tile = p.w->find("qs:0");
    ASSERT_TRUE(tile);
    const float x = tile->box.x + tile->box.w / 2, y = tile->box.y + tile->box.h / 2;
    // Moved, pressed and released by hand, with a single draw after the release, to catch the one
    // frame in which the rest of the body is left out.
    p.w->h->move(p.w->id, x, y);
    p.w->draw();
    p.w->h->press(p.w->id, x, y);
    p.w->draw();
    p.w->h->release(p.w->id, x, y);
    p.w->draw();  // the frame of the pick hides the rest of the body
    EXPECT_FALSE(p.w->has("Tool Properties"));
    p.w->draw();
    EXPECT_TRUE(p.w->has("Tool Properties"));

    // Restyling the selection is one undo step under a name of its own, apart from the label used
    // by property edits.
    EXPECT_EQ(undo_labels(p.doc.document), std::vector<std::string>{"Apply Style"});
    EXPECT_EQ(p.obj(a).opacity, 0.5f);
    EXPECT_EQ(std::get<core::ShapeObj>(p.obj(a).kind).rect, (core::Rect{100, 100, 30, 30}));
    // The arrow is selected too but is of another kind, so the shape's style must not touch it.
    EXPECT_EQ(p.obj(other).opacity, 1.0f);
    // The tool's style takes the look over its own prototype, not the
    // selected object's geometry or id.
    const core::Object stored = *p.settings.style_for(Tool::Shape);
    EXPECT_EQ(stored.opacity, 0.5f);
    EXPECT_EQ(stored.id, proto_before.id);
    EXPECT_EQ(stored.kind.bounds(), proto_before.kind.bounds());

    // With no selected object of that kind only the tool style changes.
    p.doc.selected = {other};
    p.tool = Tool::Shape;
    // With the selection empty the Shape tool set above becomes the subject, so the panel still
    // offers the shape's quick styles.
    p.doc.selected.clear();
    p.w->draw(2);
    p.w->click("qs:0");
    // Still the one step from the first pick: a change to the tool's style alone adds nothing to
    // the document's history.
    EXPECT_EQ(p.doc.document.history().undo.size(), 1u);
}

TEST(QuickStyles, ThemesRegenerateStylesAndRefillCustomColours) {
    PropsWindow p;
    ASSERT_TRUE(p.w);
    p.tool = Tool::Arrow;
    core::Theme six{"Six", {}};
    // Six different greys, so that each one can be recognised by its place in the custom colours.
    for (std::uint8_t i = 0; i < 6; ++i) six.colors.push_back(core::Color{i, i, i, 255});
    p.settings.themes = {six, core::Theme::builtin()[1]};
    // An extra style that the theme has to sweep away: the list is generated anew and not added
    // to.
    p.settings.quick_styles[Tool::Arrow].push_back(core::QuickStyle{"Mine", shape()});
    p.w->draw(2);
    // Choosing the theme that is already shown still applies it, unlike the paint drop-down, where
    // picking the current kind does nothing.
    ASSERT_TRUE(p.w->choose("theme", "Six"));  // the theme already shown
    EXPECT_EQ(p.state.theme_index, 0u);
    EXPECT_EQ(p.settings.quick_styles[Tool::Arrow],
              core::tools::generate_quick_styles(Tool::Arrow, six.colors));
    // Another tool than the one shown, since a theme regenerates more than the styles of the
    // current tool.
    EXPECT_EQ(p.settings.quick_styles[Tool::Spotlight],
              core::tools::generate_quick_styles(Tool::Spotlight, six.colors));
    ASSERT_EQ(p.settings.my_colors.size(), 16u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(p.settings.my_colors[i], six.colors[i]);
    // The slots after the theme's six are filled from the start of the default colours: slot 6
    // takes default 0, and slot 15 takes default 9.
    for (std::size_t i = 6; i < 16; ++i)
        EXPECT_EQ(p.settings.my_colors[i], panels::default_custom_colors()[i - 6]);
    EXPECT_EQ(p.settings.my_colors[15], *core::Color::from_hex("#D9D9D9"));

    // Only two themes exist, so an index of 7 must be drawn as an empty name and not be used to
    // read the list.
    p.state.theme_index = 7;  // outside the list: nothing shown selected
    p.w->draw(2);
    EXPECT_TRUE(p.w->has("theme-current:"));
}

}  // namespace
}  // namespace qy::app::test
