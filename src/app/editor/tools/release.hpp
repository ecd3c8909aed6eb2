#pragma once
// The end of a gesture: the interaction is taken off the document and
// finished by its kind. A gesture that turned out empty (a click with a
// drawing tool, a move that did not move, a cut or erase that changed
// nothing) discards the checkpoint its press took.

#include "app/editor/tools/tool.hpp"

namespace qy::app::editor::tools {

// The height of the text box a click with the text tool makes.
float default_text_height(const shell::Settings& settings);

// Rewrites the object's rectangle to positive size (a callout's directly,
// so its tails stay).
void normalize_object(core::Document& doc, std::uint64_t id);

// Finishes and clears `doc.interaction` for the pointer at c.p; nothing
// without one.
void finish_interaction(ToolContext& c);

}  // namespace qy::app::editor::tools
