/*
 * Routes canvas events to the tool in use. canvas_tools builds the hooks; those for pointer and
 * key events pack their arguments into a ToolContext, and the dispatch functions run the shared
 * gesture steps around the tool's own hook. Tool objects are created once and shared by all
 * documents, so anything belonging to one gesture has to live in the EditorDoc.
 */
#include "app/editor/tools/tool.hpp"

#include "app/editor/tools/crop_tool.hpp"
#include "app/editor/tools/drag.hpp"
#include "app/editor/tools/handles.hpp"
#include "app/editor/tools/object_tools.hpp"
#include "app/editor/tools/overlay.hpp"
#include "app/editor/tools/pixel_tools.hpp"
#include "app/editor/tools/release.hpp"
#include "app/editor/tools/text_tools.hpp"

#include <array>
#include <cmath>

namespace qy::app::editor::tools {
namespace {

using core::Tool;

std::unique_ptr<ToolBehaviour> make(Tool tool) {
    switch (tool) {
        case Tool::Pointer: return make_pointer_tool();
        case Tool::Move: return make_move_tool();
        case Tool::Arrow:
        case Tool::Line:
        case Tool::Text:
        case Tool::Callout:
        case Tool::Shape:
        case Tool::Blur:
        case Tool::Simplify:
        case Tool::Magnify:
        case Tool::Spotlight: return make_draw_tool();
        case Tool::Stamp: return make_stamp_tool();
        case Tool::Step: return make_step_tool();
        case Tool::Pen:
        case Tool::Highlighter: return make_stroke_tool();
        case Tool::Fill: return make_fill_tool();
        case Tool::Selection: return make_selection_tool();
        case Tool::MagicWand: return make_magic_wand_tool();
        case Tool::Eraser: return make_eraser_tool();
        case Tool::CutOut: return make_cut_out_tool();
        case Tool::Crop: return make_crop_tool();
        case Tool::GrabText: return make_grab_text_tool();
        case Tool::EditText: return make_edit_text_tool();
    }
    // A value outside the cases gets the base class, whose hooks do nothing, so behaviour() never
    // dereferences null.
    return std::make_unique<ToolBehaviour>();
}

// The cursor of a selection handle under the pointer.
std::optional<frame::CursorShape> handle_cursor(const ToolContext& c) {
    // Walks backwards so that the most recently added object wins where handles overlap. Ids no
    // longer in the document are skipped.
    for (auto it = c.doc.selected.rbegin(); it != c.doc.selected.rend(); ++it) {
        const core::Object* o = c.doc.document.find(*it);
        if (!o) continue;
        const std::optional<std::uint8_t> h = handle_at(*o, c.p, c.unit, c.handle_radius());
        if (h) return cursor_for_handle(*h);
    }
    return std::nullopt;
}

ToolContext context_for(EditorDoc& doc, shell::Settings& settings, Tool tool, const CanvasTools::Pointer& p,
                        std::vector<vocabulary::Action>* actions) {
    // Dividing the tolerance in image pixels by the same tolerance in points gives image pixels
    // per point: 3 pixels for 6 points makes unit 0.5.
    return ToolContext{doc,         settings,       tool,           p.image, p.tolerance, p.tolerance / k_hit_tolerance,
                       p.modifiers, p.double_click, actions};
}

}  // namespace

bool is_double_click(const std::optional<CanvasShared::Press>& last, double time, ImVec2 pos, double max_time) {
    if (!last) return false;
    const double dt = time - last->time;
    // A negative dt, from a clock that went back, is no double-click. Both limits are exclusive,
    // so a gap of exactly max_time fails.
    return dt >= 0 && dt < max_time &&
           std::hypot(pos.x - last->pos.x, pos.y - last->pos.y) < k_double_click_distance;
}

ToolBehaviour& behaviour(Tool tool) {
    // Built on the first call and kept in a static. Slot i holds the tool whose enum value is i,
    // so core::tools::index must agree with that numbering.
    static const auto all = [] {
        std::array<std::unique_ptr<ToolBehaviour>, core::k_tool_count> a;
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = make(static_cast<Tool>(i));
        return a;
    }();
    return *all[core::tools::index(tool)];
}

std::optional<std::uint64_t> object_at(const EditorDoc& doc, core::Point p, float tolerance) {
    return doc.document.hit_test(p.x, p.y, tolerance);
}

void select_only(EditorDoc& doc, std::uint64_t id) { doc.selected = {id}; }

void press(ToolContext& c) {
    if (c.doc.text_edit) {
        const core::Object* edited = c.doc.document.find(c.doc.text_edit->editing_id);
        if (edited && edited->hit_test(c.p.x, c.p.y, c.tolerance)) return;
        // Also reached when the edited object no longer exists. The commit comes before the tool's
        // hook, so the hook works on the settled document.
        c.doc.commit_text_edit();
    }
    ToolBehaviour& b = behaviour(c.tool);
    if (c.double_click)
        b.double_click(c);
    else
        b.press(c);
}

void drag(ToolContext& c) {
    on_drag(c);
    behaviour(c.tool).drag(c);
}

void release(ToolContext& c) {
    // Without a gesture the tool's release hook is not called at all. When it is called, the
    // interaction has already been cleared, so the hook cannot read it.
    if (!c.doc.interaction) return;
    finish_interaction(c);
    behaviour(c.tool).release(c);
}

std::optional<frame::CursorShape> cursor(const ToolContext& c) {
    if (auto h = handle_cursor(c)) return h;
    return behaviour(c.tool).cursor(c);
}

CanvasTools canvas_tools(shell::Settings& settings) {
    CanvasTools t;
    // The hooks copy this pointer, so they see later changes to the settings.
    shell::Settings* s = &settings;
    t.press = [s](EditorDoc& doc, Tool tool, const CanvasTools::Pointer& p,
                  std::vector<vocabulary::Action>& actions) {
        ToolContext c = context_for(doc, *s, tool, p, &actions);
        press(c);
    };
    t.drag = [s](EditorDoc& doc, Tool tool, const CanvasTools::Pointer& p) {
        // Only press and release supply an action list; in drag, key and cursor hooks c.actions is
        // null.
        ToolContext c = context_for(doc, *s, tool, p, nullptr);
        drag(c);
    };
    t.release = [s](EditorDoc& doc, Tool tool, const CanvasTools::Pointer& p,
                    std::vector<vocabulary::Action>& actions) {
        ToolContext c = context_for(doc, *s, tool, p, &actions);
        release(c);
    };
    t.key = [s](EditorDoc& doc, Tool tool, const CanvasTools::Pointer& p, frame::Key key) {
        ToolContext c = context_for(doc, *s, tool, p, nullptr);
        return behaviour(tool).key(c, key);
    };
    t.cursor = [s](EditorDoc& doc, Tool tool, const CanvasTools::Pointer& p) {
        ToolContext c = context_for(doc, *s, tool, p, nullptr);
        return cursor(c);
    };
    t.overlay = [s](ImDrawList* list, const EditorDoc& doc, Tool tool, const CanvasTools::View& view) {
        OverlayContext c{list, doc, *s, tool, view.origin, view.scale, view.pointer, view.screen_pointer, view.time};
        // Drawn first so that the tool's preview lands on top. The previews flag holds back only
        // the preview, not these shared aids.
        draw_overlays(c);
        if (view.previews) behaviour(tool).overlay(c);
    };
    return t;
}

}  // namespace qy::app::editor::tools
