#pragma once
// The multi-line text editor of the in-place text edit, over the renderer's
// own text layout: the caret stands on the layout's cluster boundaries and
// lines break exactly where the drawn text breaks. Plain functions over the
// edit state, so the keyboard and pointer behaviour is tested without a
// window.

#include "app/editor/editor_doc.hpp"
#include "app/frame/input.hpp"
#include "core/render/text.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::editor {

using LayoutFor = std::function<std::shared_ptr<const core::render::text::TextLayout>(const std::string&)>;

enum class CaretMove : std::uint8_t {
    Left, Right, WordLeft, WordRight, Up, Down, LineStart, LineEnd, TextStart, TextEnd
};

// Where the caret for `byte` is drawn: the line and its x (layout units).
struct CaretPlace {
    std::size_t line = 0;
    float x = 0;
};
CaretPlace caret_place(const core::render::text::TextLayout& layout, std::size_t byte);
// The caret stop nearest to (x, y) in layout units.
std::size_t caret_at(const core::render::text::TextLayout& layout, float x, float y);

// Editing steps. Each keeps the caret on a cluster boundary of `layout`
// (the layout of the buffer as it is before the step).
// Whether a caret move drags the selection along (Shift) or leaves none.
enum class CaretSelection : std::uint8_t { Collapse, Extend };
void move_caret(TextEditState& edit, const core::render::text::TextLayout& layout, CaretMove move,
                CaretSelection along);
void insert_text(TextEditState& edit, std::string_view text);
// Backspace (Backward) or Delete (Forward): the selection, else one cluster
// or with `word` one word.
enum class EraseDirection : std::uint8_t { Backward, Forward };
void erase(TextEditState& edit, const core::render::text::TextLayout& layout,
           EraseDirection direction, bool word);
void select_all(TextEditState& edit);
std::string selected_text(const TextEditState& edit);
bool undo_edit(TextEditState& edit);
bool redo_edit(TextEditState& edit);

// What a frame's input did to the edit.
struct TextInputResult {
    bool changed = false;  // the buffer changed
    bool done = false;     // Escape, or Ctrl+Enter
    std::optional<std::string> copied;  // text for the clipboard (Copy, Cut)
};

// Applies a frame's key, text and clipboard events in order; `layout_for`
// lays out a buffer as the render would.
TextInputResult apply_text_input(TextEditState& edit, const std::vector<frame::Event>& events,
                                 const LayoutFor& layout_for);

}  // namespace qy::app::editor
