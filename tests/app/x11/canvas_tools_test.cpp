// The pointer tools on a real canvas, driven with XTest pointer and key
// events: handle drags with Shift and Alt, clicks with the drawing tools,
// selection rules, double-clicks, cursors, and an end-to-end drawing of
// every kind of annotation that is saved, reopened and photographed.

#include "app/editor/canvas.hpp"
#include "app/editor/tools/handles.hpp"
#include "app/editor/tools/object_tools.hpp"
#include "app/editor/tools/tool.hpp"
#include "app/frame/panels.hpp"
#include "app/frame/window.hpp"
#include "core/formats/project.hpp"
#include "test_apps.hpp"

#include <imgui.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>

namespace qy::app::test {
namespace {

constexpr std::uint32_t k_w = 400, k_h = 300;
constexpr std::uint32_t k_shift = 0xffe1, k_ctrl = 0xffe3, k_alt = 0xffe9;  // left modifier keysyms

// A capture-like picture: a soft gradient with a flat dark panel (for the
// magic wand) in the lower right.
core::Document capture() {
    // The red channel runs from 200 to 249 and the blue from 235 down to 198, so neither cast
    // overflows a byte. Changing the picture's size or the divisors means checking that again.
    auto image = QY_MUST(core::RgbaImage::create(k_w, k_h));
    for (std::uint32_t y = 0; y < k_h; ++y)
        for (std::uint32_t x = 0; x < k_w; ++x) {
            // The bounds are half open, so the panel is exactly 60 × 60 with its corner at (330,
            // 230). The wand test expects these very bounds, and the end-to-end test clicks its
            // centre.
            const bool panel = x >= 330 && x < 390 && y >= 230 && y < 290;
            image.set_pixel(x, y,
                            panel ? core::Rgba8{40, 44, 52, 255}
                                  : core::Rgba8{static_cast<std::uint8_t>(200 + x / 8), 215,
                                                static_cast<std::uint8_t>(235 - y / 8), 255});
        }
    return core::Document::create(std::move(image));
}

// Only the stroke is set, and the tests count on the inside not being hit. They grab such a shape
// by its outline, for example at (112, 100) for one whose top edge lies at y 100.
core::Object shape(core::Rect r) {
    core::ShapeObj s;
    s.rect = r;
    s.stroke = core::Stroke{};
    core::Object o;
    o.kind = s;
    return o;
}

// Without a control point the arrow is straight. With one it is a quadratic curve whose middle
// lies at (start + 2 × control + end) / 4, the sum behind the numbers in the drag cases.
core::Object arrow(core::Point a, core::Point b, std::optional<core::Point> control = std::nullopt) {
    core::ArrowObj x;
    x.start = a;
    x.end = b;
    x.control = control;
    core::Object o;
    o.kind = x;
    return o;
}

core::Object step(core::Point c, std::uint32_t value) {
    core::StepObj s;
    s.center = c;
    s.size = 30;
    s.value = value;
    core::Object o;
    o.kind = s;
    return o;
}

struct Mods {
    bool shift = false, alt = false, ctrl = false;
};

// A 400 × 300 capture shown at 1:1 in an 800 × 600 window with the real
// tools hooked in; positions are image pixels.
class ToolBench {
public:
    // Each failure returns early and leaves h or app null. A constructor cannot use ASSERT_TRUE,
    // so tests must ask ready() before they touch the bench.
    ToolBench() : doc(capture()) {
        h = make_harness();
        if (!h) return;
        frame::WindowOptions o = small_window("tools");
        o.width = 800;
        o.height = 600;
        app = open_scripted(*h, o, &id);
        if (!app) return;
        // Tests change settings later, such as the crop ratio or the selection shape, and read
        // back the step restart that the Step tool clears. The tools and canvas_ui therefore both
        // have to work on the bench's own settings.
        shared.tools = editor::tools::canvas_tools(settings);
        // Injected clicks under a loaded machine can land frames apart: a
        // double-click here is told by position, not by speed.
        shared.double_click_time = 5.0;
        // The callback holds this, so a bench must stay where it was built. It also reads tool and
        // doc afresh on each frame, which lets tests swap them between gestures.
        app->on_ui = [this](frame::Context& c) {
            frame::PanelOptions po;
            po.padding = ImVec2(0, 0);
            frame::begin_central_panel("central", po);
            const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
            const float ppp = c.pixels_per_point();
            editor::canvas_ui(c, pos, size, doc, settings, tool, shared, actions);
            // The view can change between frames, so origin and scale are taken again after each
            // canvas_ui call. With the panel filling the window and no pan, the centre (400, 300)
            // less half the picture puts pixel (0, 0) at (200, 150).
            origin = editor::image_origin(doc, ImVec2(pos.x + size.x / 2, pos.y + size.y / 2), ppp);
            scale = doc.zoom / ppp;
            frame::end_panel();
        };
        // At least one frame has to run before origin and scale mean anything, since move() and
        // ready() depend on both.
        h->settle();
    }
    ~ToolBench() {
        // The last frames run while doc, shared and actions still exist, because on_ui reads them.
        // Members go in reverse order of declaration after this body, so h, declared first,
        // outlives the state it draws.
        if (h && app) h->settle(2);
    }

    // The scale starts at 0, so a window that has drawn nothing fails here too. The tests give
    // positions and tolerances in image pixels and rely on one of them being one screen pixel.
    bool ready() const { return h && app && std::abs(scale - 1.0f) < 1e-4f; }

    // A fresh document with these objects; `select` picks them by index.
    void reset(std::vector<core::Object> objects = {}, std::vector<std::size_t> select = {}) {
        // A new document brings an empty history, and adding the objects below takes no undo step,
        // so undo_depth() counts from 0 after a reset. The tool and the settings are left alone; a
        // test that changes them has to put them back itself.
        doc.document = capture();
        doc.selected.clear();
        doc.interaction.reset();
        doc.text_edit.reset();
        doc.crop.reset();
        doc.pixel_selection.reset();
        doc.polygon_points.clear();
        doc.requests.clear();
        // With five seconds allowed for a double-click, the last click of one case and the first
        // of the next at the same spot would otherwise pair up.
        shared.last_press.reset();
        std::vector<std::uint64_t> ids;
        for (core::Object& o : objects) ids.push_back(doc.document.add_object(std::move(o)));
        // The entries of select are positions in objects and must be smaller than its size; they
        // are turned into the ids the document has just given out.
        for (std::size_t i : select) doc.selected.push_back(ids[i]);
        h->settle();
    }

    // With the origin at (200, 150) and scale 1, image pixel (110, 60) goes to window point (310,
    // 210), to which the window's place on the screen is added. A failed ASSERT_TRUE leaves this
    // helper but not the test that called it.
    void move(core::Point p) {
        const auto [wx, wy] = h->screen_position(id);
        ASSERT_TRUE(h->x_move(wx + static_cast<int>(std::lround(origin.x + p.x * scale)),
                              wy + static_cast<int>(std::lround(origin.y + p.y * scale))));
    }
    void button(bool down) { ASSERT_TRUE(h->x_button(1, down)); }
    void hold(Mods m, bool down) {
        if (m.shift) {
            ASSERT_TRUE(h->x_key(k_shift, down));
        }
        if (m.alt) {
            ASSERT_TRUE(h->x_key(k_alt, down));
        }
        if (m.ctrl) {
            ASSERT_TRUE(h->x_key(k_ctrl, down));
        }
    }
    // The modifiers go down before the press and come up after the release, so the tool sees them
    // at both ends of the click.
    void click(core::Point p, Mods m = {}) {
        hold(m, true);
        move(p);
        button(true);
        button(false);
        hold(m, false);
    }
    // Press at a, move in `steps` steps to b, release there.
    void drag(core::Point a, core::Point b, Mods m = {}, int steps = 4) {
        hold(m, true);
        move(a);
        button(true);
        // The last step has t equal to 1, so the pointer stands exactly on b before the release.
        // From x 110 to 150 in four steps it passes 120, 130, 140 and 150.
        for (int i = 1; i <= steps; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            move({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
        }
        button(false);
        hold(m, false);
    }

    const core::Object& object(std::size_t i) const { return doc.document.objects.at(i); }
    std::size_t undo_depth() const { return doc.document.history().undo.size(); }
    std::string last_undo() const {
        const auto& u = doc.document.history().undo;
        return u.empty() ? "" : u.back().label;
    }

    std::unique_ptr<frame::Harness> h;
    frame::WindowId id = 0;
    ScriptedApp* app = nullptr;
    shell::Settings settings = shell::Settings::make_default();
    editor::EditorDoc doc;
    editor::CanvasShared shared;
    core::Tool tool = core::Tool::Pointer;
    std::vector<vocabulary::Action> actions;
    ImVec2 origin;
    float scale = 0;
};

// Kinds without a rectangle of their own fall back to their bounds, so the same check serves all
// kinds.
core::Rect rect_of(const core::Object& o) { return o.kind.rect().value_or(o.kind.bounds()); }

void expect_rect(const core::Rect& got, const core::Rect& want, float tol = 0.01f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.w, want.w, tol);
    EXPECT_NEAR(got.h, want.h, tol);
}

// [SECTION] Handles, drags and their rules

TEST(CanvasTools, HandleDragsFollowShiftAltAndTheArrowAndStampRules) {
    ToolBench b;
    ASSERT_TRUE(b.ready());
    // The from point must lie on the handle or outline the case is about, since a press elsewhere
    // would start another gesture. The check runs after the button is up and sees the final
    // object.
    struct Case {
        const char* name;
        core::Tool tool;
        std::vector<core::Object> objects;
        core::Point from, to;
        Mods mods;
        std::function<void(ToolBench&)> check;
    };
    const float deg15 = std::numbers::pi_v<float> / 12;
    const std::vector<Case> cases = {
        {"corner", core::Tool::Pointer, {shape({10, 10, 100, 50})}, {110, 60}, {150, 80}, {},
         [](ToolBench& t) { expect_rect(rect_of(t.object(0)), {10, 10, 140, 70}); }},
        {"corner with Shift, width leads", core::Tool::Pointer, {shape({10, 10, 100, 50})}, {110, 60}, {150, 80},
         {.shift = true}, [](ToolBench& t) { expect_rect(rect_of(t.object(0)), {10, 10, 140, 70}); }},
        {"corner with Shift, height leads", core::Tool::Pointer, {shape({10, 10, 100, 50})}, {110, 60}, {150, 120},
         {.shift = true}, [](ToolBench& t) { expect_rect(rect_of(t.object(0)), {10, 10, 220, 110}); }},
        {"left edge with Alt mirrors the right", core::Tool::Pointer, {shape({10, 10, 100, 50})}, {10, 35}, {0, 35},
         {.alt = true}, [](ToolBench& t) { expect_rect(rect_of(t.object(0)), {0, 10, 120, 50}); }},
        {"left edge past the right edge is normalised on release", core::Tool::Pointer, {shape({10, 10, 100, 50})},
         {10, 35}, {200, 35}, {}, [](ToolBench& t) {
             // The left edge goes from 10 to 200 while the right edge stays at 110, a width of
             // -90. Normalised, that is x 110 and width 90.
             expect_rect(rect_of(t.object(0)), {110, 10, 90, 50});
             EXPECT_EQ(t.last_undo(), "Edit");
         }},
        {"rotation with Shift snaps to 15°", core::Tool::Pointer, {shape({100, 100, 100, 50})}, {150, 74},
         {200, 90}, {.shift = true}, [deg15](ToolBench& t) {
             const float r = t.object(0).rotation;
             EXPECT_NEAR(r / deg15, std::round(r / deg15), 1e-4);
             EXPECT_NEAR(r, 4 * deg15, 1e-4);  // about 55° from the top, snapped to 60°
         }},
        {"rotation without Shift follows the pointer", core::Tool::Pointer, {shape({100, 100, 100, 50})},
         {150, 74}, {200, 90}, {}, [](ToolBench& t) {
             // The centre is (150, 125), so the handle starts at (0, -51) from it and the pointer
             // ends at (50, -35). The turn is the difference of the two angles, about 55°.
             const float want = std::atan2(-35.0f, 50.0f) - std::atan2(-51.0f, 0.0f);
             EXPECT_NEAR(t.object(0).rotation, want, 1e-3);
         }},
        {"arrow middle pulled under 2 px stays straight", core::Tool::Pointer, {arrow({50, 200}, {250, 200})},
         {150, 200}, {150, 201}, {}, [](ToolBench& t) {
             EXPECT_FALSE(std::get<core::ArrowObj>(t.object(0).kind).control);
         }},
        {"arrow middle pulled 10 px bends through the pointer", core::Tool::Pointer, {arrow({50, 200}, {250, 200})},
         {150, 200}, {150, 210}, {}, [](ToolBench& t) {
             const auto& a = std::get<core::ArrowObj>(t.object(0).kind);
             ASSERT_TRUE(a.control);
             // The curve passes halfway between the chord's middle and the control point. To run
             // through the pointer at y 210 with the chord at 200, the control has to go to 220.
             EXPECT_NEAR(a.control->y, 220, 1e-3);
             const auto line = a.polyline();
             // Index 16 is taken as the middle of the curve, so it has to follow if polyline()
             // ever yields a different number of points.
             EXPECT_NEAR(line[16].y, 210, 1e-3);
         }},
        {"curved arrow end drag keeps the midpoint", core::Tool::Pointer,
         {arrow({50, 200}, {250, 200}, core::Point{150, 240})}, {250, 200}, {300, 150}, {}, [](ToolBench& t) {
             const auto& a = std::get<core::ArrowObj>(t.object(0).kind);
             EXPECT_NEAR(a.end.x, 300, 1e-3);
             ASSERT_TRUE(a.control);
             // The curve's middle was (150, 220) before the drag: (50 + 300 + 250) / 4 and (200 +
             // 480 + 200) / 4. For it to stay there with the end at (300, 150), the control point
             // must shift to (125, 265).
             const auto line = a.polyline();
             EXPECT_NEAR(line[16].x, 150, 1e-3);
             EXPECT_NEAR(line[16].y, 220, 1e-3);
         }},
        {"arrow end with Shift snaps to 45°", core::Tool::Pointer, {arrow({50, 200}, {250, 200})}, {250, 200},
         {250, 80}, {.shift = true}, [](ToolBench& t) {
             // The pointer is 200 right and 120 up from the start, about 31°, which is nearer to
             // 45° than to 0°. At 45° the two distances from the start are equal.
             const auto& a = std::get<core::ArrowObj>(t.object(0).kind);
             EXPECT_NEAR(a.end.x - 50, -(a.end.y - 200), 1e-2);
         }},
        {"stamp dragged 3 px keeps its placed size", core::Tool::Stamp, {}, {100, 100}, {103, 100}, {},
         [](ToolBench& t) { EXPECT_NEAR(rect_of(t.object(0)).h, 64, 1e-3); }},
        {"stamp dragged 4.1 px gets the least height", core::Tool::Stamp, {}, {100, 100}, {104, 101}, {},
         [](ToolBench& t) {
             // A drag of 40 px gives a height of 40 in the next case, so this one of 4.1 px would
             // give about 4. The least height of 8 applies instead, still centred across the press
             // point.
             const core::Rect r = rect_of(t.object(0));
             EXPECT_NEAR(r.h, 8, 1e-3);
             EXPECT_NEAR(r.x + r.w / 2, 100, 1e-3);
         }},
        {"stamp drag scales about the press point", core::Tool::Stamp, {}, {100, 100}, {100, 140}, {},
         [](ToolBench& t) { expect_rect(rect_of(t.object(0)), {80, 80, 40, 40}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Handles belong to selected objects, so all of a case's objects are selected first. The
        // stamp cases start with none and draw their own.
        std::vector<std::size_t> all;
        for (std::size_t i = 0; i < c.objects.size(); ++i) all.push_back(i);
        b.tool = c.tool;
        b.reset(c.objects, all);
        b.drag(c.from, c.to, c.mods);
        EXPECT_FALSE(b.doc.interaction) << "the release ends the gesture";
        // Stops before the checks, because object(0) throws on an empty document.
        ASSERT_FALSE(b.doc.document.objects.empty());
        c.check(b);
    }
}

TEST(CanvasTools, CropFrameRatioEdgesAndAShrunkPicture) {
    ToolBench b;
    ASSERT_TRUE(b.ready());
    b.tool = core::Tool::Crop;
    b.reset();
    // The first drag is already 160 × 90, exactly 16:9, so the expected frame is the plain
    // rectangle between its two points.
    b.settings.tool_settings.crop_aspect = std::pair<std::uint32_t, std::uint32_t>{16, 9};
    b.drag({50, 50}, {210, 140});
    ASSERT_TRUE(b.doc.crop);
    expect_rect(*b.doc.crop, {50, 50, 160, 90});
    // Moved far to the right, the frame stops at the picture's edge.
    b.drag({100, 100}, {390, 110});
    ASSERT_TRUE(b.doc.crop);
    // The move is 290 right and 10 down. The left edge would reach 340, but a frame 160 wide in a
    // picture 400 wide stops at 240, while y simply goes from 50 to 60.
    expect_rect(*b.doc.crop, {240, 60, 160, 90});
    // The lower-right handle, dragged past the corner, stays in the picture.
    b.drag({400, 150}, {700, 500});
    // The corner is held at (400, 300), which leaves 160 × 240 from (240, 60). That is not 16:9,
    // so the ratio does not bind this handle drag.
    expect_rect(*b.doc.crop, {240, 60, 160, 240});
    EXPECT_EQ(b.undo_depth(), 0u) << "framing a crop is not an edit";
    // The picture shrinks under the frame (the undo of a canvas that grew):
    // the frame is clipped at once, and moving it stays inside.
    b.doc.document.checkpoint("Canvas Size");
    // The checkpoint above comes first so that the undo has the 400 × 300 picture to go back to.
    // The frame set below reaches (500, 350), which fits only the larger one.
    b.doc.document.replace_base(QY_MUST(core::RgbaImage::create(500, 400)), 0, 0);
    b.h->draw(1);
    b.doc.crop = core::Rect{300, 200, 200, 150};
    b.doc.undo();
    ASSERT_TRUE(b.doc.crop);
    expect_rect(*b.doc.crop, {300, 200, 100, 100});
    // A frame has to run before the next drag, because the smaller picture sits elsewhere on the
    // canvas and move() uses the origin noted by the last frame.
    b.h->draw(1);
    b.drag({350, 250}, {395, 295});
    // The frame already touches the right and bottom edges, so a move of 45 px towards them
    // changes nothing.
    expect_rect(*b.doc.crop, {300, 200, 100, 100});
    b.settings.tool_settings.crop_aspect.reset();
}

// [SECTION] Clicks with drawing tools

TEST(CanvasTools, ClicksWithDrawingToolsAndTheirDefaults) {
    ToolBench b;
    ASSERT_TRUE(b.ready());
    const core::Point at{200, 150};
    for (const core::Tool t : {core::Tool::Arrow, core::Tool::Line, core::Tool::Shape, core::Tool::Blur,
                               core::Tool::Simplify, core::Tool::Magnify, core::Tool::Spotlight}) {
        SCOPED_TRACE(std::string(core::tools::code(t)));
        b.tool = t;
        b.reset();
        b.click(at);
        EXPECT_TRUE(b.doc.document.objects.empty()) << "a click leaves nothing";
        EXPECT_EQ(b.undo_depth(), 0u) << "and no undo entry";
        // A real drag does draw, and is selected afterwards.
        b.drag({100, 100}, {180, 160});
        ASSERT_EQ(b.doc.document.objects.size(), 1u);
        EXPECT_EQ(b.last_undo(), "Add " + std::string(core::tools::label(t)));
        EXPECT_EQ(b.doc.selected, std::vector<std::uint64_t>{b.object(0).id});
    }

    // Text: a 260-wide box centred vertically on the click, in edit.
    b.tool = core::Tool::Text;
    b.reset();
    b.click(at);
    ASSERT_EQ(b.doc.document.objects.size(), 1u);
    const auto proto = b.settings.style_for(core::Tool::Text);
    // The box holds one line of 1.3 times the font size plus 12; a size of 20 would give 38. The
    // size is read from the tool's style so that the check follows the default.
    const float th = 1.3f * std::get<core::TextObj>(proto->kind).style.font.size + 12;
    expect_rect(rect_of(b.object(0)), {200, 150 - th / 2, 260, th});
    ASSERT_TRUE(b.doc.text_edit);
    EXPECT_EQ(b.doc.text_edit->editing_id, b.object(0).id);
    EXPECT_EQ(b.last_undo(), "Add Text");
    EXPECT_EQ(b.undo_depth(), 1u) << "the edit rides on the creation's step";

    // Callout: 220 × 80 above the click, its tail 30 left and 40 below.
    b.tool = core::Tool::Callout;
    b.reset();
    b.click(at);
    ASSERT_EQ(b.doc.document.objects.size(), 1u);
    const auto& co = std::get<core::CalloutObj>(b.object(0).kind);
    // The left edge is on the click's x, and the bottom, 60 + 80 = 140, ends 10 above the click.
    expect_rect(co.rect, {200, 60, 220, 80});
    ASSERT_EQ(co.tails.size(), 1u);
    EXPECT_EQ(co.tails[0], (core::Point{170, 190}));
    EXPECT_TRUE(b.doc.text_edit);

    // Stamp: height 64, centred across the click, its top 32 above it.
    b.tool = core::Tool::Stamp;
    b.reset();
    b.click(at);
    ASSERT_EQ(b.doc.document.objects.size(), 1u);
    const core::Rect sr = rect_of(b.object(0));
    EXPECT_NEAR(sr.h, 64, 1e-3);
    EXPECT_NEAR(sr.y, 118, 1e-3);
    EXPECT_NEAR(sr.x + sr.w / 2, 200, 1e-3);
    EXPECT_EQ(b.last_undo(), "Add Stamp");
    EXPECT_EQ(b.doc.selected.size(), 1u);

    // Steps: a restart gives 1 once; the next continues the numbering.
    b.tool = core::Tool::Step;
    b.reset({step({50, 50}, 3)});
    b.settings.tool_settings.step_sequence_restart = true;
    b.click({150, 150});
    b.click({250, 150});
    ASSERT_EQ(b.doc.document.objects.size(), 3u);
    EXPECT_EQ(std::get<core::StepObj>(b.object(1).kind).value, 1u);
    // The highest value on the canvas is still the 3 placed by the reset, so the next number is 4
    // and not 2. The restart flag is spent by the first click.
    EXPECT_EQ(std::get<core::StepObj>(b.object(2).kind).value, 4u);
    EXPECT_FALSE(b.settings.tool_settings.step_sequence_restart);
    EXPECT_EQ(b.last_undo(), "Add Step");
}

// [SECTION] Selecting

TEST(CanvasTools, SelectionClicksMarqueesPolygonsAndDoubleClicks) {
    ToolBench b;
    ASSERT_TRUE(b.ready());
    b.tool = core::Tool::Pointer;

    // Shift- or Ctrl-click on a selected object deselects it, with no move.
    for (const Mods m : {Mods{.shift = true}, Mods{.ctrl = true}}) {
        b.reset({shape({100, 100, 50, 50}), shape({200, 100, 50, 50})}, {0, 1});
        // The point lies on the top edge between the corner handle at x 100 and the edge handle at
        // x 125, so it hits the outline and not a handle.
        b.click({112, 100}, m);
        EXPECT_EQ(b.doc.selected, std::vector<std::uint64_t>{b.object(1).id});
        EXPECT_EQ(b.undo_depth(), 0u);
        EXPECT_FALSE(b.doc.interaction);
    }
    // A press and release on a selected object leaves no "Move" entry; a
    // drag does, and moves the whole selection.
    b.reset({shape({100, 100, 50, 50}), shape({200, 100, 50, 50})}, {0, 1});
    b.click({112, 100});
    EXPECT_EQ(b.undo_depth(), 0u);
    EXPECT_EQ(b.doc.selected.size(), 2u) << "a selected object keeps the group";
    b.drag({112, 100}, {122, 120});
    EXPECT_EQ(b.last_undo(), "Move");
    // The drag sends several motions, yet the whole gesture takes a single undo step.
    EXPECT_EQ(b.undo_depth(), 1u);
    expect_rect(rect_of(b.object(1)), {210, 120, 50, 50});

    // Marquees (started inside a hollow shape, which does not hit there):
    // 2 × 2 selects nothing, 3 × 1 selects what it meets.
    struct Marquee {
        core::Point from, to;
        std::size_t selected;
    };
    // The 3 × 1 marquee lies wholly inside the first shape and still selects it, so a marquee goes
    // by the area a shape covers even where a click would miss its outline.
    for (const Marquee& m : {Marquee{{140, 140}, {142, 142}, 0}, Marquee{{140, 140}, {143, 141}, 1},
                             Marquee{{20, 20}, {390, 290}, 2}}) {
        SCOPED_TRACE(testing::Message() << m.from.x << "," << m.from.y << " to " << m.to.x << "," << m.to.y);
        b.reset({shape({100, 100, 80, 80}), shape({200, 100, 50, 50})});
        b.drag(m.from, m.to, {}, 2);
        EXPECT_EQ(b.doc.selected.size(), m.selected);
    }

    // The arrow tool on a shape moves the shape and draws no arrow.
    b.tool = core::Tool::Arrow;
    b.reset({shape({100, 100, 50, 50})});
    b.drag({125, 100}, {145, 100});
    ASSERT_EQ(b.doc.document.objects.size(), 1u);
    expect_rect(rect_of(b.object(0)), {120, 100, 50, 50});

    // Double-clicks: a step asks for its value; 10 points apart is two clicks.
    b.tool = core::Tool::Pointer;
    b.reset({step({200, 150}, 2)});
    b.click({200, 150});
    b.click({200, 150});
    ASSERT_EQ(b.doc.requests.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<editor::EditStepValue>(b.doc.requests[0]));
    // The step is 30 across, so 195 and 205 both land on it. Only the distance between the presses
    // keeps them from being a double-click.
    b.reset({step({200, 150}, 2)});
    b.click({195, 150});
    b.click({205, 150});
    EXPECT_TRUE(b.doc.requests.empty());

    // A polygon needs three clicked points and a double-click.
    b.tool = core::Tool::Selection;
    b.settings.tool_settings.selection_shape = core::SelectionShape::Polygon;
    b.reset();
    b.click({50, 50});
    b.click({150, 50});
    b.click({150, 50});  // a double-click with two points only adds one
    // The third click repeats the second spot while there are just two points, so it is added as a
    // third. The next pair adds a fourth and then closes the polygon, which empties the list.
    EXPECT_EQ(b.doc.polygon_points.size(), 3u);
    b.click({100, 150});
    b.click({100, 150});  // now it finishes
    EXPECT_TRUE(b.doc.polygon_points.empty());
    // Put back because reset() does not touch the settings.
    b.settings.tool_settings.selection_shape = core::SelectionShape::Rectangle;

    // Grab Text: 50 × 3 is not an area.
    b.tool = core::Tool::GrabText;
    b.reset();
    b.drag({100, 100}, {150, 103});
    ASSERT_EQ(b.doc.requests.size(), 1u);
    const auto& grab = std::get<editor::GrabText>(b.doc.requests[0]);
    // The request is still made with the rectangle as drawn; the flag tells the receiver that it
    // is too thin to count as an area.
    EXPECT_FALSE(grab.area);
    expect_rect(grab.rect, {100, 100, 50, 3});

    // The magic wand outside the picture does nothing; inside it selects.
    b.tool = core::Tool::MagicWand;
    b.reset();
    // Pixel x -20 is still on the canvas: with the picture's left edge at 200 it is window point
    // 180, so the tool does get the press.
    b.click({-20, 100});
    EXPECT_FALSE(b.doc.pixel_selection);
    b.click({350, 250});
    ASSERT_TRUE(b.doc.pixel_selection);
    EXPECT_EQ(b.doc.pixel_selection->bounds(), (core::IRect{330, 230, 60, 60}));
}

// [SECTION] Cursors

TEST(CanvasTools, CursorForEveryHandleAndTool) {
    ToolBench b;
    ASSERT_TRUE(b.ready());
    using frame::CursorShape;
    b.reset({shape({100, 100, 100, 50})}, {0});
    const auto cursor_at = [&](core::Tool tool, core::Point p) {
        // The pointer is built by hand and the hook called directly, so no event or frame is
        // needed and the answer depends on the document, tool and position alone.
        editor::CanvasTools::Pointer ptr{p, {}, editor::k_hit_tolerance, {}};
        return b.shared.tools.cursor(b.doc, tool, ptr);
    };
    struct Case {
        core::Tool tool;
        core::Point at;
        std::optional<CursorShape> want;
    };
    // The selected shape spans (100, 100) to (200, 150), with its rotation handle 26 above the top
    // edge. The point (130, 101) is within tolerance of the outline but clear of the handles at x
    // 100 and 150, so it shows the move cursor.
    const Case cases[] = {
        {core::Tool::Pointer, {100, 100}, CursorShape::ResizeNwSe},
        {core::Tool::Pointer, {200, 100}, CursorShape::ResizeNeSw},
        {core::Tool::Pointer, {150, 150}, CursorShape::ResizeVertical},
        {core::Tool::Pointer, {200, 125}, CursorShape::ResizeHorizontal},
        {core::Tool::Pointer, {150, 74}, CursorShape::Alias},
        {core::Tool::Arrow, {150, 74}, CursorShape::Alias},  // handles win with any tool
        {core::Tool::Pointer, {130, 101}, CursorShape::Move},
        {core::Tool::Pointer, {300, 250}, CursorShape::Default},
        {core::Tool::Shape, {130, 101}, CursorShape::Move},
        {core::Tool::Shape, {300, 250}, CursorShape::Crosshair},
        {core::Tool::Text, {300, 250}, CursorShape::Text},
        {core::Tool::EditText, {300, 250}, CursorShape::Text},
        {core::Tool::Fill, {300, 250}, CursorShape::Cell},
        {core::Tool::MagicWand, {300, 250}, CursorShape::Cell},
        {core::Tool::Move, {300, 250}, CursorShape::Grab},
        {core::Tool::Selection, {300, 250}, CursorShape::Crosshair},
        {core::Tool::Pen, {300, 250}, CursorShape::None},
        {core::Tool::Highlighter, {300, 250}, CursorShape::None},
        {core::Tool::Eraser, {300, 250}, CursorShape::None},
        {core::Tool::Crop, {300, 250}, CursorShape::Crosshair},
        {core::Tool::CutOut, {300, 250}, CursorShape::Crosshair},
        {core::Tool::GrabText, {300, 250}, CursorShape::Crosshair},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cursor_at(c.tool, c.at), c.want) << core::tools::code(c.tool) << " at " << c.at.x << "," << c.at.y;
    // Inside a pixel selection the selection tool offers to move it.
    b.doc.pixel_selection = core::Selection::rect(k_w, k_h, {300, 200, 50, 50});
    EXPECT_EQ(cursor_at(core::Tool::Selection, {320, 220}), CursorShape::Move);
    // Every cursor the tools name can be made on this display, or falls
    // back to the default arrow rather than failing.
    for (const Case& c : cases)
        if (c.want && *c.want != CursorShape::None && *c.want != CursorShape::Default) {
            EXPECT_NE(frame::cursor_for(*c.want), nullptr) << int(*c.want);
        }
}

// [SECTION] Overlays

TEST(CanvasTools, OverlaysShowHandlesGroupsGesturesAndTheCropFrame) {
    ToolBench b;
    ASSERT_TRUE(b.ready());
    core::Object turned = shape({220, 60, 100, 50});
    // A turn of 22.5° puts the third shape's outline and handles off the pixel axes, so the
    // screenshot shows that they turn with it.
    turned.rotation = std::numbers::pi_v<float> / 8;
    b.tool = core::Tool::Crop;
    b.reset({shape({40, 40, 100, 60}), arrow({40, 200}, {180, 200}, core::Point{110, 260}), turned}, {0, 1, 2});
    b.doc.crop = core::Rect{20, 20, 360, 260};
    b.doc.pixel_selection = core::Selection::ellipse(k_w, k_h, {250, 180, 100, 80});
    b.h->settle();
    auto shot = b.h->screenshot(b.id);
    ASSERT_TRUE(shot.has_value()) << shot.error().to_string();
    ASSERT_TRUE(frame::write_png(*shot, std::string(QY_BUILD_DIR) + "/canvas-tools-overlays.png").has_value());
    // The top-left box handle of the first shape: white inside a blue rim.
    const auto px = [&](float x, float y) {
        // Adds the origin without the scale, which holds because ready() has made sure of 1:1.
        return shot->pixel(static_cast<std::uint32_t>(std::lround(b.origin.x + x)),
                           static_cast<std::uint32_t>(std::lround(b.origin.y + y)));
    };
    const core::Rgba8 inside = px(40, 40);
    EXPECT_GT(inside.r, 240);
    EXPECT_GT(inside.g, 240);
    const core::Rgba8 rim = px(44, 40);
    // The bare picture here is about 205 red and 230 blue, a gap of 25, so a gap above 80 can only
    // come from something drawn over it.
    EXPECT_GT(rim.b, rim.r + 80) << "accent blue border";

    // A live label while a shape is being drawn (the press on an empty spot
    // clears the selection).
    b.tool = core::Tool::Shape;
    b.move({200, 120});
    b.button(true);
    b.move({250, 150});
    b.move({260, 160});
    auto drawing = b.h->screenshot(b.id);
    // Released after the screenshot, since the label belongs to the running gesture, and before
    // the asserts, so a failure does not leave the button held down on the display.
    b.button(false);
    ASSERT_TRUE(drawing.has_value());
    ASSERT_TRUE(frame::write_png(*drawing, std::string(QY_BUILD_DIR) + "/canvas-tools-live-label.png").has_value());
    // Reads two pixels right of and one below the corner of the label box. The picture there has a
    // red of about 234, so a value under 90 means the box was drawn.
    const core::Rgba8 label_box = drawing->pixel(static_cast<std::uint32_t>(std::lround(b.origin.x + 260 + 16)),
                                                 static_cast<std::uint32_t>(std::lround(b.origin.y + 160 + 15)));
    EXPECT_LT(label_box.r, 90) << "the dark label box at pointer + (14, 14)";
}

TEST(CanvasTools, ContextMenuPicksTheObjectUnderThePointer) {
    ToolBench b;
    ASSERT_TRUE(b.ready());
    b.reset({shape({40, 40, 100, 60}), shape({200, 40, 100, 60})}, {0, 1});
    // The point is on the left edge of the second shape, and 6 is the hit tolerance. The call
    // needs no menu to be open.
    editor::tools::select_for_context_menu(b.doc, {200, 70}, 6);
    EXPECT_EQ(b.doc.selected.size(), 2u) << "a selected object keeps the selection";
    b.reset({shape({40, 40, 100, 60}), shape({200, 40, 100, 60})}, {0});
    editor::tools::select_for_context_menu(b.doc, {200, 70}, 6);
    EXPECT_EQ(b.doc.selected, std::vector<std::uint64_t>{b.object(1).id});
    editor::tools::select_for_context_menu(b.doc, {370, 250}, 6);
    EXPECT_EQ(b.doc.selected.size(), 1u) << "an empty spot changes nothing";
}

// The default marker marks rectangles; a level drag still marks a band as
// tall as the marker, so what the user drew shows.
TEST(CanvasTools, ALevelHighlighterDragMarksABandTheMarkersWidth) {
    ToolBench b;
    ASSERT_TRUE(b.ready());
    b.reset();
    b.tool = core::Tool::Highlighter;
    b.drag({40, 100}, {200, 100});
    ASSERT_EQ(b.doc.document.objects.size(), 1u);
    const auto* h = std::get_if<core::HighlighterObj>(&b.object(0).kind);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->mode, core::HighlightMode::Rectangle);
    const core::Rect r = h->rect();
    EXPECT_NEAR(r.x, 40, 1);
    EXPECT_NEAR(r.w, 160, 1);
    // The drag has no height of its own, so the band takes the marker's width: a width of 20 would
    // cover y 90 to 110.
    EXPECT_NEAR(r.h, h->width, 0.01);
    EXPECT_NEAR(r.y + r.h / 2, 100, 1) << "centred on the drag";
}

// Frames that run behind the pointer: the drag's last motion and its
// release reach one frame together, and the object ends where the release is.
TEST(CanvasTools, ADragWhoseLastMotionCameWithTheReleaseEndsThere) {
    ToolBench b;
    ASSERT_TRUE(b.ready());
    for (const core::Tool tool : {core::Tool::Arrow, core::Tool::Shape}) {
        SCOPED_TRACE(static_cast<int>(tool));
        b.reset();
        b.tool = tool;
        b.move({40, 40});
        b.button(true);
        b.move({100, 80});
        const auto [wx, wy] = b.h->screen_position(b.id);
        // The unread calls send their events without letting a frame in between, and x_read() then
        // takes both at once. The last position a frame has seen is (100, 80), so an object ending
        // there would mean the final motion was lost.
        ASSERT_TRUE(b.h->x_move_unread(wx + static_cast<int>(std::lround(b.origin.x + 200 * b.scale)),
                                       wy + static_cast<int>(std::lround(b.origin.y + 160 * b.scale))));
        ASSERT_TRUE(b.h->x_button_unread(1, false));
        ASSERT_TRUE(b.h->x_read());
        ASSERT_EQ(b.doc.document.objects.size(), 1u);
        if (const auto* a = std::get_if<core::ArrowObj>(&b.object(0).kind)) {
            EXPECT_NEAR(a->start.x, 40, 1);
            EXPECT_NEAR(a->end.x, 200, 1);
            EXPECT_NEAR(a->end.y, 160, 1);
        } else {
            expect_rect(rect_of(b.object(0)), {40, 40, 160, 120}, 1);
        }
    }
}

// [SECTION] End to end

TEST(CanvasTools, EveryKindDrawnWithThePointerSurvivesSaveAndReopen) {
    ToolBench b;
    ASSERT_TRUE(b.ready());
    b.reset();
    // Equal points mean a click, for the kinds that are placed and not dragged out. The positions
    // below are kept apart, because a press on an earlier object would move that object instead of
    // drawing a new one.
    const auto draw = [&](core::Tool tool, core::Point from, core::Point to) {
        b.tool = tool;
        if (from == to)
            b.click(from);
        else
            b.drag(from, to);
    };
    // Writes the edit buffer directly and sends no keys. It needs the text edit that placing a
    // text or a callout opens, so it has to follow such a draw at once.
    const auto type = [&](const char* text) {
        ASSERT_TRUE(b.doc.text_edit);
        b.doc.text_edit->buffer = text;
        b.doc.apply_text_buffer();
    };
    draw(core::Tool::Arrow, {20, 30}, {120, 60});
    draw(core::Tool::Shape, {150, 20}, {230, 70});
    draw(core::Tool::Text, {250, 30}, {250, 30});
    type("Hello");
    draw(core::Tool::Stamp, {300, 130}, {300, 130});
    draw(core::Tool::Pen, {20, 100}, {90, 140});
    draw(core::Tool::Highlighter, {110, 90}, {200, 110});
    draw(core::Tool::Step, {365, 190}, {365, 190});
    draw(core::Tool::Blur, {20, 240}, {80, 290});
    draw(core::Tool::Magnify, {100, 230}, {150, 280});
    draw(core::Tool::Spotlight, {170, 230}, {220, 280});
    draw(core::Tool::Simplify, {240, 240}, {300, 260});
    draw(core::Tool::Callout, {235, 170}, {320, 215});
    type("Look here");
    // The image kind: the wand picks the dark panel, a click inside lifts it.
    draw(core::Tool::MagicWand, {360, 260}, {360, 260});
    ASSERT_TRUE(b.doc.pixel_selection);
    // A click inside the pixel selection turns the picked pixels into an image object, the one
    // kind here that no drawing tool makes.
    draw(core::Tool::Selection, {360, 260}, {360, 260});
    EXPECT_EQ(b.last_undo(), "Move Selection");
    b.tool = core::Tool::Pointer;
    b.click({395, 5});  // commits nothing, clears the selection
    b.doc.selected.clear();
    b.h->settle();

    std::vector<std::string> kinds;
    for (const core::Object& o : b.doc.document.objects) kinds.emplace_back(o.kind.type_code());
    std::vector<std::string> all(core::k_object_kind_codes.begin(), core::k_object_kind_codes.end());
    std::vector<std::string> sorted = kinds;
    std::sort(sorted.begin(), sorted.end());
    std::sort(all.begin(), all.end());
    // Sorting both lists makes the drawing order irrelevant, and comparing them whole catches a
    // missing kind as well as one drawn twice. A new kind in the list fails here until it is drawn
    // above.
    EXPECT_EQ(sorted, all) << "one object of each of the thirteen kinds";

    auto shot = b.h->screenshot(b.id);
    ASSERT_TRUE(shot.has_value()) << shot.error().to_string();
    ASSERT_TRUE(frame::write_png(*shot, std::string(QY_BUILD_DIR) + "/canvas-tools-every-kind.png").has_value());

    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qy-tools-" + std::to_string(::getpid()) + ".qyproj");
    ASSERT_TRUE(core::project::save(b.doc.document, file).has_value());
    auto reopened = core::project::load(file);
    // Removed before the result is checked, so a failed load does not leave the file behind. The
    // process id in the name keeps parallel runs apart.
    std::filesystem::remove(file);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    // Must hold before the loop, which uses one index for both lists and so also checks that the
    // order of the objects survives.
    ASSERT_EQ(reopened->objects.size(), b.doc.document.objects.size());
    for (std::size_t i = 0; i < reopened->objects.size(); ++i) {
        const core::Object& was = b.doc.document.objects[i];
        const core::Object& now = reopened->objects[i];
        SCOPED_TRACE(std::string(was.kind.type_code()));
        EXPECT_EQ(now.id, was.id);
        EXPECT_EQ(now.kind.type_code(), was.kind.type_code());
        expect_rect(now.kind.bounds(), was.kind.bounds(), 1e-3f);
        if (const auto* img = std::get_if<core::ImageObj>(&now.kind)) {
            const auto& before = std::get<core::ImageObj>(was.kind).image.image();
            EXPECT_EQ(img->image.image().width(), before.width());
            // Pixel (10, 10) lies well inside the lifted 60 × 60 panel, so it compares picture
            // content and not an edge.
            EXPECT_EQ(img->image.image().pixel(10, 10), before.pixel(10, 10));
        }
    }
}

}  // namespace
}  // namespace qy::app::test
