// The in-place text edit and the canvas menu in a real window, driven by
// real key and pointer events: typing, line breaks, finishing, and choosing
// a menu entry. The edit is written as a screenshot to look at.

#include "app/editor/canvas.hpp"
#include "app/frame/panels.hpp"
#include "test_apps.hpp"

#include <imgui.h>

namespace qy::app::test {
namespace {

namespace a = vocabulary::action;

// A window that runs just the canvas over a white 600 × 400 document. The callback set in open()
// refreshes `origin` and `scale` on each frame, so screen() answers for the last frame drawn, and
// a test has to draw again after a change of zoom or layout. The callback also holds `this`, so
// the struct must not be moved once it is open.
struct CanvasWindow {
    std::unique_ptr<frame::Harness> h = make_harness();
    frame::WindowId id = 0;
    editor::EditorDoc doc{core::Document::create([] {
        auto img = QY_MUST(core::RgbaImage::create(600, 400));
        img.fill(core::Rgba8{255, 255, 255, 255});
        return img;
    }())};
    editor::CanvasShared shared;
    shell::Settings settings;
    std::vector<vocabulary::Action> actions;
    ImVec2 origin;
    float scale = 1;

    bool open() {
        if (!h) return false;
        frame::WindowOptions o = small_window("text edit");
        o.width = 800;
        o.height = 600;
        ScriptedApp* app = open_scripted(*h, o, &id);
        if (!app) return false;
        settings.editor_zoom_on_open = shell::ZoomOnOpen::FitIfLarger;
        app->on_ui = [this](frame::Context& c) {
            frame::PanelOptions po;
            po.padding = ImVec2(0, 0);
            frame::begin_central_panel("central", po);
            const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
            const float ppp = c.pixels_per_point();
            editor::canvas_ui(c, pos, size, doc, settings, core::Tool::Pointer, shared, actions);
            // The zoom is in physical pixels and ImGui positions are in points, so the ratio
            // between them is divided out: a zoom of 2 on a display with 2 pixels per point gives
            // 1 point per image pixel.
            scale = doc.zoom / ppp;
            origin = editor::image_origin(doc, ImVec2(pos.x + size.x / 2, pos.y + size.y / 2), ppp);
            frame::end_panel();
        };
        h->settle();
        return true;
    }
    ImVec2 screen(float x, float y) const { return ImVec2(origin.x + x * scale, origin.y + y * scale); }
};

// The id must belong to a text object: the result of find is dereferenced unchecked, and std::get
// throws for another kind.
const core::TextObj& text_of(const editor::EditorDoc& doc, std::uint64_t id) {
    return std::get<core::TextObj>(doc.document.find(id)->kind);
}

TEST(TextEditWindow, TypingWritesIntoTheObjectAndEscapeFinishes) {
    CanvasWindow w;
    ASSERT_TRUE(w.open());
    core::TextObj t;
    t.rect = {50, 50, 300, 60};
    t.style.font.size = 28;
    t.style.color = {20, 60, 200, 255};
    // Without this the box would keep its height of 60 and the growth check after the second line
    // would fail.
    t.auto_height = true;
    core::Object o;
    o.kind = t;
    const auto id = w.doc.document.add_object(std::move(o));
    w.doc.begin_text_edit(id);
    w.h->draw();
    ASSERT_TRUE(w.doc.text_edit);
    // Typed text reaches the edit once it has the keyboard focus, so one draw must be enough to
    // hand it over.
    EXPECT_FALSE(w.doc.text_edit->focus_pending);

    w.h->type(w.id, "Hello wrapped world, ");
    w.h->settle();
    EXPECT_EQ(text_of(w.doc, id).text, "Hello wrapped world, ");
    w.h->tap(w.id, frame::Key::Enter);
    // Right-to-left letters and an emoji of four UTF-8 bytes show that text beyond ASCII arrives
    // whole and in order.
    w.h->type(w.id, "שלום 👍");
    w.h->settle();
    EXPECT_EQ(text_of(w.doc, id).text, "Hello wrapped world, \nשלום 👍");
    EXPECT_GT(text_of(w.doc, id).rect.h, 60) << "the auto-height box grew with the new line";
    // Up to the first paragraph, to its end, and Ctrl+Backspace takes a word.
    w.h->tap(w.id, frame::Key::Up);
    w.h->tap(w.id, frame::Key::End);
    // The second flag is Ctrl. The word goes together with its comma and trailing space, while the
    // space after "wrapped" stays.
    w.h->tap(w.id, frame::Key::Backspace, frame::Modifiers{false, true, false, false});
    w.h->settle();
    EXPECT_EQ(text_of(w.doc, id).text, "Hello wrapped \nשלום 👍");

    // Taken before Escape, so the picture still shows the open edit.
    auto shot = w.h->screenshot(w.id);
    ASSERT_TRUE(shot.has_value());
    ASSERT_TRUE(frame::write_png(*shot, std::string(QY_BUILD_DIR) + "/text-edit-overlay.png").has_value());

    // Escape ends the edit but does not undo it: the text checked below is the same as before the
    // key.
    w.h->tap(w.id, frame::Key::Escape);
    w.h->settle();
    EXPECT_FALSE(w.doc.text_edit);
    EXPECT_EQ(text_of(w.doc, id).text, "Hello wrapped \nשלום 👍");
}

TEST(TextEditWindow, CtrlEnterFinishesAndKeysDoNotReachTheDocument) {
    CanvasWindow w;
    ASSERT_TRUE(w.open());
    core::TextObj t;
    t.rect = {50, 50, 300, 60};
    t.text = "abc";
    core::Object o;
    o.kind = t;
    const auto id = w.doc.document.add_object(std::move(o));
    w.doc.begin_text_edit(id);
    w.h->settle();
    w.h->tap(w.id, frame::Key::Backspace);
    w.h->settle();
    // Losing the c also shows that the caret starts at the end of existing text.
    EXPECT_EQ(text_of(w.doc, id).text, "ab");
    ASSERT_TRUE(w.doc.document.find(id)) << "Backspace edits the text, not the selection";
    // With Ctrl held, Enter must finish the edit and add no line break, hence the unchanged "ab"
    // below.
    w.h->tap(w.id, frame::Key::Enter, frame::Modifiers{false, true, false, false});
    w.h->settle();
    EXPECT_FALSE(w.doc.text_edit);
    EXPECT_EQ(text_of(w.doc, id).text, "ab");
}

TEST(CanvasMenuWindow, RightClickSelectsAndAnEntryPushesItsCommand) {
    CanvasWindow w;
    ASSERT_TRUE(w.open());
    core::ShapeObj s;
    s.rect = {100, 100, 120, 80};
    s.fill = core::Paint(core::SolidPaint{core::Color{200, 30, 30, 255}});
    core::Object o;
    o.kind = s;
    const auto id = w.doc.document.add_object(std::move(o));
    w.h->settle();
    // The middle of the shape: 100 + 120 / 2 and 100 + 80 / 2.
    const ImVec2 at = w.screen(160, 140);
    w.h->click(w.id, at.x, at.y, frame::PointerButton::Secondary);
    w.h->settle();
    EXPECT_EQ(w.doc.selected, std::vector<std::uint64_t>{id});
    ASSERT_TRUE(w.h->find(w.id, "Lock")) << "the menu is open";
    ASSERT_TRUE(w.h->click_item(w.id, "Lock"));
    w.h->settle();
    // Nothing in this window carries actions out or empties the list, so the menu's command stays
    // here to be looked at and the shape itself is not locked.
    ASSERT_EQ(w.actions.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<a::SetLocked>(w.actions[0]));
    EXPECT_TRUE(std::get<a::SetLocked>(w.actions[0]).locked);
    EXPECT_FALSE(w.h->find(w.id, "Lock")) << "choosing closes the menu";
}

}  // namespace
}  // namespace qy::app::test
