/*
 * Two tools that act on press: one starts a rectangle gesture that is finished on release, the
 * other opens a text object for editing or queues a request for the picture's text.
 */
#include "app/editor/tools/text_tools.hpp"

namespace qy::app::editor::tools {
namespace {

class GrabTextTool final : public ToolBehaviour {
    // Both corners start at the press, so a release without a drag yields an empty rectangle.
    void press(ToolContext& c) override { c.doc.interaction = gesture::GrabText{c.p, c.p}; }
    std::optional<frame::CursorShape> cursor(const ToolContext&) override { return frame::CursorShape::Crosshair; }
};

class EditTextTool final : public ToolBehaviour {
    void press(ToolContext& c) override {
        const std::optional<std::uint64_t> hit = object_at(c.doc, c.p, c.tolerance);
        const core::Object* o = hit ? c.doc.document.find(*hit) : nullptr;
        // Pressing an object of another kind is treated like pressing the bare picture.
        if (o && std::holds_alternative<core::TextObj>(o->kind))
            c.doc.begin_text_edit(*hit);
        else
            c.doc.requests.push_back(EditImageText{c.p});
    }
    std::optional<frame::CursorShape> cursor(const ToolContext&) override { return frame::CursorShape::Text; }
};

}  // namespace

std::unique_ptr<ToolBehaviour> make_grab_text_tool() { return std::make_unique<GrabTextTool>(); }
std::unique_ptr<ToolBehaviour> make_edit_text_tool() { return std::make_unique<EditTextTool>(); }

}  // namespace qy::app::editor::tools
