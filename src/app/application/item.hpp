#pragma once
// The open documents of the main window (tabs): an image with its editor
// state, or a video. The image's editor state grows with the editor; what
// is here is what opening, closing, autosave and the exit save need.

#include "core/document.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qy::app::application {

struct ImageDoc {
    explicit ImageDoc(core::Document d);

    core::Document doc;
    // The library item this tab shows; none for files opened from disk.
    std::optional<std::string> library_id;
    // The file it was opened from or last saved to.
    std::optional<std::string> path;
    // The revision last handed to an autosave (the library's copy), apart
    // from the document's own file-save revision.
    std::uint64_t autosaved_revision = 0;
    // Set while an in-place text edit or a pointer gesture runs: autosave
    // waits for them to end.
    bool text_edit = false;
    bool interaction = false;
    // "doc-" and a fresh UUID: the texture name, and the identity that
    // background results look the tab up by.
    std::string key;
    // The revision the shown texture was made from.
    std::uint64_t texture_revision = 0;

    // Unsaved against the library.
    bool library_dirty() const { return library_id && doc.revision() != autosaved_revision; }
    // Unsaved against its own file.
    bool file_dirty() const { return path && doc.has_unsaved_changes(); }
};

struct VideoDoc {
    std::string path;
    std::optional<std::string> library_id;
    std::optional<std::string> title;
};

using Item = std::variant<ImageDoc, VideoDoc>;

// The library identity of a tab, if any.
const std::optional<std::string>& library_identity(const Item& item);

}  // namespace qy::app::application
