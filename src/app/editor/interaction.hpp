#pragma once
// The pointer gesture in progress on the canvas. The pointer tools fill it
// in; the editor state only needs to know whether one runs.

namespace qy::app::editor {

struct Interaction {};

}  // namespace qy::app::editor
