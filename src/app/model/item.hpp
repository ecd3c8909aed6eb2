#pragma once
// The open documents of the main window (tabs): an image with its editor
// state, or a video.

#include "app/editor/editor_doc.hpp"
#include "app/video/video_doc.hpp"
#include "core/model/document.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qy::app::model {

using video_tab::VideoDoc;
using vocabulary::TabId;

// A library image tab whose project is still being read on a worker (tabs
// reopened at start-up beyond the one shown first): its card shows the
// library item's name and stored thumbnail until the document arrives.
struct PendingDoc {
    std::optional<std::string> library_id;
    std::string path;   // the project file, confined to the library
    std::string title;  // the library item's display name
    TabId tab = TabId::fresh();  // the image it becomes keeps it
    bool reading = false;
};

// An image tab is its editor state; its library id, file, saved revision,
// text edit and interaction are what opening, closing and autosave use.
using editor::EditorDoc;
using Item = std::variant<EditorDoc, VideoDoc, PendingDoc>;

// The library identity of a tab, if any.
const std::optional<std::string>& library_identity(const Item& item);
// The tab's own identity.
TabId tab_of(const Item& item);

}  // namespace qy::app::model
