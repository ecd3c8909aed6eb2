#pragma once
// The in-place text edit drawn over the edited text or callout object: the
// typed text laid out by the renderer at the current zoom, with caret and
// selection, taking the keyboard while the edit runs.

#include "app/editor/editor_doc.hpp"
#include "app/frame/frame.hpp"
#include "core/render/text.hpp"
#include "core/model/style.hpp"

#include <imgui.h>

#include <optional>

namespace qy::app::editor {

// Where the edited text stands, in image pixels.
struct TextEditArea {
    core::Rect area;      // the editor's rectangle (at least 10 × 10)
    core::Rect text_box;  // the box the renderer lays the text into
    core::TextStyle style;
};

// The area of a text object (its rectangle inset by the padding) or a
// callout (its text area); none for other kinds.
std::optional<TextEditArea> text_edit_area(const core::Object& object);

// The buffer laid out exactly as the renderer lays out the object's text,
// and the top of that layout in image pixels (the vertical alignment).
std::shared_ptr<const core::render::text::TextLayout> text_edit_layout(const TextEditArea& area,
                                                                       const std::string& buffer);
float text_edit_top(const TextEditArea& area, float layout_height);

// The editor's rectangle on screen for a view with the image's top-left at
// `origin` and `scale` screen points per image pixel.
std::pair<ImVec2, ImVec2> text_edit_screen_rect(const core::Rect& area, ImVec2 origin, float scale);

struct TextOverlayResult {
    bool changed = false;
    bool done = false;
};

// Who has the keyboard and the pointer: the edit, or a dialog in front of
// it (then the edit is only drawn).
enum class EditInput : std::uint8_t { Live, BehindModal };

// One frame of the edit: reads the frame's input, writes the buffer back
// into the object when it changed and commits on Escape or Ctrl+Enter.
// `zoom` is device pixels per image pixel, `scale` screen points per image
// pixel.
TextOverlayResult text_edit_overlay(frame::Context& context, EditorDoc& doc, ImVec2 origin,
                                    float scale, float zoom, EditInput input = EditInput::Live);

// Whether a screen point lies on the running edit's rectangle (presses
// there place the caret instead of reaching the tools).
bool over_text_edit(const EditorDoc& doc, ImVec2 origin, float scale, ImVec2 point);

}  // namespace qy::app::editor
