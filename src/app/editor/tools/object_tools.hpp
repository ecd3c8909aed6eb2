#pragma once
// The tools that act on annotations: the pointer, the Move tool and the
// drawing tools. A press first tries the handles of the selection, then an
// object under the pointer (select and move it), and only on an empty spot
// does the tool do its own thing.

#include "app/editor/tools/tool.hpp"

namespace qy::app::editor::tools {

class ObjectTool : public ToolBehaviour {
public:
    void press(ToolContext& c) final;
    std::optional<frame::CursorShape> cursor(const ToolContext& c) override;

protected:
    // A press on an empty spot, after the selection was cleared (unless
    // Shift is held).
    virtual void empty_press(ToolContext& c) = 0;
    // Whether a press on an object selects and moves it.
    virtual bool picks_objects() const { return true; }
};

// Starts the handle gesture of the selection's handle under the pointer;
// false when no handle is there.
bool press_handle(ToolContext& c);

std::unique_ptr<ToolBehaviour> make_pointer_tool();
std::unique_ptr<ToolBehaviour> make_move_tool();
// Arrow, line, text, callout, shape, blur, simplify, magnify, spotlight.
std::unique_ptr<ToolBehaviour> make_draw_tool();
std::unique_ptr<ToolBehaviour> make_stamp_tool();
std::unique_ptr<ToolBehaviour> make_step_tool();
// Pen and highlighter.
std::unique_ptr<ToolBehaviour> make_stroke_tool();

}  // namespace qy::app::editor::tools
