#pragma once
// EditorDoc: the editor state of one open image — its document, the two
// tiled textures of the rendered picture, the selection, the requests the
// canvas leaves for the application, the in-place text edit, the gesture in
// progress, the view and the ties to the library and to a file — and the
// editing operations that work on that state rather than on the document
// alone. Everything here lives on the GUI thread.

#include "app/editor/interaction.hpp"
#include "app/editor/tiled_texture.hpp"
#include "app/vocabulary/tab_id.hpp"
#include "core/model/document.hpp"
#include "core/model/selection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qy::app::editor {

// The edit's own undo steps (the document's undo sees the whole edit as
// one "Edit Text" step).
struct TextEditSnapshot {
    std::string buffer;
    std::size_t caret = 0, anchor = 0;
};

struct TextEditState {
    std::string buffer;  // edited in place by the overlay
    std::uint64_t editing_id = 0;
    bool focus_pending = true;  // the overlay takes keyboard focus once
    // Byte offsets into `buffer`: the caret, and the other end of the
    // selection (equal when nothing is selected).
    std::size_t caret = 0, anchor = 0;
    float goal_x = -1;  // where Up and Down aim (layout x); below 0: the caret's
    bool typing = false;  // the last step typed text (typing merges into one undo step)
    bool dragging = false;  // the pointer selects
    std::vector<TextEditSnapshot> undo, redo;
};

// What the canvas cannot do itself; the central panel serves these, in
// order, right after the canvas is drawn.
struct GrabText {
    bool area = false;  // the drag exceeded 4 pixels both ways
    core::Rect rect;    // image pixels
};
struct EditImageText {
    core::Point at;
};
struct EditStepValue {
    std::uint64_t id = 0;
};
struct Message {
    std::string text;
};
using EditorRequest = std::variant<GrabText, EditImageText, EditStepValue, Message>;

struct Thumbnail {
    std::uint64_t revision = 0;
    frame::TextureHandle texture;
};

class EditorDoc {
public:
    explicit EditorDoc(core::Document document);
    // Compiled once in editor_doc.cpp: the tab list moves them often.
    EditorDoc(EditorDoc&&) noexcept;
    EditorDoc& operator=(EditorDoc&&) noexcept;
    ~EditorDoc();

    core::Document document;
    vocabulary::TabId tab = vocabulary::TabId::fresh();
    TiledTexture doc_tiles;  // the document without effects
    TiledTexture fx_tiles;   // the effects preview
    std::vector<std::uint64_t> selected;  // in selection or creation order
    std::vector<EditorRequest> requests;
    std::vector<core::Point> polygon_points;
    std::optional<std::string> library_id;
    std::optional<std::string> path;
    std::optional<core::Selection> pixel_selection;
    std::optional<TextEditState> text_edit;
    // The flattened picture without effects, kept while a colour field
    // waits for a colour picked from the canvas.
    std::optional<core::RgbaImage> eyedropper_image;
    std::optional<Interaction> interaction;
    std::optional<Thumbnail> thumbnail;
    core::Point pan;                // points
    std::uint64_t fx_revision = 0;  // revision the effects preview shows
    core::Point fx_offset;          // image pixels the preview reaches before the origin
    std::uint64_t saved_revision = 0;  // revision last written to the library
    std::optional<core::Rect> crop;
    std::optional<core::Point> hover_pos;  // image point under the pointer
    float zoom = 1.0f;                     // device pixels per image pixel
    bool fit_pending = true;

    // [SECTION] Editing
    void paste_image(core::RgbaImage image, std::optional<core::Point> at);
    void paste_objects(const std::vector<core::Object>& objects, std::optional<core::Point> at);
    void duplicate_selection();
    // False when nothing was selected (nothing is done then).
    bool delete_selection();
    void nudge(float dx, float dy);
    void undo();
    void redo();
    void apply_style_to_selection(const core::Object& style);

    // [SECTION] In-place text edit
    void begin_text_edit(std::uint64_t id);
    // For an object just created (whose creation took the checkpoint).
    void begin_text_edit_no_checkpoint(std::uint64_t id);
    void apply_text_buffer();
    void commit_text_edit();

    // [SECTION] Queries
    std::optional<core::Rect> selection_bounds() const;
    // Selected objects that exist, bottom to top.
    std::vector<const core::Object*> selected_objects() const;
    std::string title() const;

    // Unsaved against the library / against its own file.
    bool library_dirty() const { return library_id && document.revision() != saved_revision; }
    bool file_dirty() const { return path && document.has_unsaved_changes(); }

private:
    bool start_text_edit(std::uint64_t id);
    void after_history_step(bool changed);
};

}  // namespace qy::app::editor
