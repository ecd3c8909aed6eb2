#pragma once
// The open documents of the main window (tabs): an image with its editor
// state, or a video.

#include "app/editor/editor_doc.hpp"
#include "core/document.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qy::app::application {

struct VideoDoc {
    std::string path;
    std::optional<std::string> library_id;
    std::optional<std::string> title;
};

// An image tab is its editor state; its library id, file, saved revision,
// text edit and interaction are what opening, closing and autosave use.
using editor::EditorDoc;
using Item = std::variant<EditorDoc, VideoDoc>;

// The library identity of a tab, if any.
const std::optional<std::string>& library_identity(const Item& item);

}  // namespace qy::app::application
