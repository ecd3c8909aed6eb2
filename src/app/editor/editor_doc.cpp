/*
 * Carries out the editing operations of one open image: pasting, duplicating, deleting, moving,
 * restyling, undo and text editing. Most changes run inside core::edit under a label. Typing works
 * differently: begin_text_edit opens one step, apply_text_buffer writes the buffer straight into
 * the object, and commit_text_edit ends the edit. The selection is a list of ids rather than
 * pointers, so it can outlive its objects; selected_objects resolves it against the document, and
 * undo and redo prune it.
 */
#include "app/editor/editor_doc.hpp"

#include "app/editor/tools/crop_tool.hpp"

#include "core/render/draw.hpp"
#include "core/render/text.hpp"
#include "core/basics/temp_files.hpp"
#include "core/model/tools.hpp"
#include "core/basics/utf8.hpp"
#include "core/model/edit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace qy::app::editor {
namespace {

bool is_step(const core::Object& o) { return std::holds_alternative<core::StepObj>(o.kind); }

// Empty text is measured as one space, so it still has the height of a line.
float laid_out_height(const std::string& text, const core::TextStyle& style, float width) {
    return core::render::text::layout(text.empty() ? std::string(" ") : text, style, width)->height;
}

// "%H:%M:%S" in the UTC offset stored with the time.
std::string clock_time(const core::LocalDateTime& t) {
    const std::int64_t local = t.unix_seconds + t.utc_offset;
    // The remainder keeps the sign of a time before 1970: -1 gives -1, which the next line turns
    // into 86399, or 23:59:59.
    std::int64_t of_day = local % 86400;
    if (of_day < 0) of_day += 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(of_day / 3600),
                  static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60));
    return text;
}

}  // namespace

// saved_revision reads the member that was just moved into, which works because document is
// declared before it. A new EditorDoc therefore starts with nothing unsaved against the library.
EditorDoc::EditorDoc(core::Document d)
    : document(std::move(d)),
      doc_tiles("doc-" + core::fresh_uuid_hex()),
      fx_tiles("fx-" + core::fresh_uuid_hex()),
      saved_revision(document.revision()) {}

EditorDoc::EditorDoc(EditorDoc&&) noexcept = default;
EditorDoc& EditorDoc::operator=(EditorDoc&&) noexcept = default;
EditorDoc::~EditorDoc() = default;

// [SECTION] Editing

void EditorDoc::paste_image(core::RgbaImage image, std::optional<core::Point> at) {
    // The size has to be read here, before the image is moved into the object below.
    const float w = static_cast<float>(image.width()), h = static_cast<float>(image.height());
    const core::Point centre =
        at.value_or(core::Point{static_cast<float>(document.base.width()) / 2.0f,
                                static_cast<float>(document.base.height()) / 2.0f});
    core::ImageObj kind;
    kind.rect = core::Rect{centre.x - w / 2.0f, centre.y - h / 2.0f, w, h};
    kind.image = core::ImageRef::make(std::move(image));
    kind.role = core::ImageRole::Pasted;
    core::Object object;
    object.kind = std::move(kind);
    core::edit(document, "Paste Image",
               [&](core::Document& d) { selected = {d.add_object(std::move(object))}; });
}

void EditorDoc::paste_objects(const std::vector<core::Object>& objects,
                              std::optional<core::Point> at) {
    if (objects.empty()) return;
    core::Rect bounds = objects.front().kind.bounds();
    // A running box that is still all zero is replaced, not united, so it does not stretch the
    // result to the origin.
    for (std::size_t i = 1; i < objects.size(); ++i)
        bounds = bounds == core::Rect{} ? objects[i].kind.bounds()
                                        : bounds.united(objects[i].kind.bounds());
    core::Point offset{16.0f, 16.0f};
    // One shared offset centres the group on the point and keeps its layout: a box at x 10 with
    // width 20 has its centre at 20, so pasting at x 100 moves every copy by 80.
    if (at) offset = {at->x - (bounds.x + bounds.w / 2.0f), at->y - (bounds.y + bounds.h / 2.0f)};
    std::vector<std::uint64_t> added;
    added.reserve(objects.size());
    core::edit(document, "Paste", [&](core::Document& d) {
        for (const core::Object& o : objects) {
            core::Object copy = o.clone();
            // The source's id is dropped; the selection uses the id that add_object returns.
            copy.id = 0;
            copy.kind.translate(offset.x, offset.y);
            added.push_back(d.add_object(std::move(copy)));
        }
    });
    selected = std::move(added);
}

void EditorDoc::duplicate_selection() {
    if (selected.empty()) return;
    std::vector<core::Object> copies;
    // Cloned before the edit, because selected_objects returns pointers into the object list and
    // adding to that list can invalidate them. Copies are added in document order, so they keep
    // their stacking among themselves.
    for (const core::Object* o : selected_objects()) copies.push_back(o->clone());
    std::vector<std::uint64_t> added;
    core::edit(document, "Duplicate", [&](core::Document& d) {
        for (core::Object& copy : copies) {
            copy.id = 0;
            copy.kind.translate(16.0f, 16.0f);
            added.push_back(d.add_object(std::move(copy)));
        }
    });
    selected = std::move(added);
}

bool EditorDoc::delete_selection() {
    if (selected.empty()) return false;
    const auto objects = selected_objects();
    // Must be worked out before the removal, after which these pointers no longer hold.
    const bool had_step = std::any_of(objects.begin(), objects.end(),
                                      [](const core::Object* o) { return is_step(*o); });
    const std::vector<std::uint64_t> ids = std::exchange(selected, {});
    core::edit(document, "Delete", [&](core::Document& d) {
        d.remove_objects(ids);
        // Done inside the same edit, so the deletion and the new numbering form one undo step.
        if (had_step) d.renumber_steps();
    });
    return true;
}

void EditorDoc::nudge(float dx, float dy) {
    if (selected.empty()) return;
    core::edit(document, "Move", [&](core::Document& d) {
        for (const std::uint64_t id : selected)
            d.modify_object(id, [&](core::Object& o) { o.kind.translate(dx, dy); });
    });
}

void EditorDoc::after_history_step(bool changed) {
    if (!changed) return;
    // The step may have removed selected objects, so their ids are dropped; the rest stay
    // selected.
    std::erase_if(selected, [&](std::uint64_t id) { return document.find(id) == nullptr; });
    pixel_selection.reset();
    // The picture may have changed size under the crop frame.
    tools::fit_crop_to_image(crop, document.base.width(), document.base.height());
}

void EditorDoc::undo() {
    // The text edit is closed first, so the history never moves while the overlay still holds a
    // buffer for an object that the step may change or remove.
    commit_text_edit();
    after_history_step(document.undo());
}

void EditorDoc::redo() {
    commit_text_edit();
    after_history_step(document.redo());
}

void EditorDoc::apply_style_to_selection(const core::Object& style) {
    std::vector<std::uint64_t> ids;
    // Only objects of the same kind as the style source take part. If there are none, the function
    // returns before core::edit and no step is made.
    for (const core::Object* o : selected_objects())
        if (o->kind.index() == style.kind.index()) ids.push_back(o->id);
    if (ids.empty()) return;
    core::edit(document, "Apply Style", [&](core::Document& d) {
        for (const std::uint64_t id : ids)
            d.modify_object(id, [&](core::Object& o) { core::tools::apply_style(o, style); });
    });
}

// [SECTION] In-place text edit

bool EditorDoc::start_text_edit(std::uint64_t id) {
    const core::Object* o = document.find(id);
    if (!o) return false;
    std::string text;
    if (const auto* t = std::get_if<core::TextObj>(&o->kind))
        text = t->text;
    else if (const auto* c = std::get_if<core::CalloutObj>(&o->kind))
        text = c->text;
    else
        return false;
    selected = {id};
    text_edit = TextEditState{};
    text_edit->buffer = std::move(text);
    text_edit->editing_id = id;
    // Equal offsets mean nothing is selected; for "abc" both are 3, just past the last letter.
    text_edit->caret = text_edit->anchor = text_edit->buffer.size();
    document.mark_full();  // the object is now drawn without its text
    return true;
}

void EditorDoc::begin_text_edit(std::uint64_t id) {
    const core::Object* o = document.find(id);
    if (!o || !(std::holds_alternative<core::TextObj>(o->kind) ||
                std::holds_alternative<core::CalloutObj>(o->kind)))
        return;
    commit_text_edit();
    // Committing may remove an emptied text object, never this one (it was
    // not being edited, or it is the same object with text in it).
    if (!document.find(id)) return;
    // Opened before any typing, because apply_text_buffer changes the object without making a step
    // of its own.
    core::open_step(document, "Edit Text");
    start_text_edit(id);
}

void EditorDoc::begin_text_edit_no_checkpoint(std::uint64_t id) { start_text_edit(id); }

// Copies the buffer into the edited object and fits its height. An automatic-height text box can
// grow and shrink, while a callout only grows.
void EditorDoc::apply_text_buffer() {
    if (!text_edit) return;
    const std::string& buffer = text_edit->buffer;
    document.modify_object(text_edit->editing_id, [&](core::Object& o) {
        if (auto* t = std::get_if<core::TextObj>(&o.kind)) {
            t->text = buffer;
            if (t->auto_height) {
                // Padding is taken off both sides, and the wrap width stays at least 1 even in a
                // very narrow box.
                const float wrap = std::max(t->rect.w - 2.0f * t->padding, 1.0f);
                const float needed = laid_out_height(buffer, t->style, wrap) + 2.0f * t->padding;
                // Differences up to half a pixel are ignored, so rounding does not keep resizing
                // the box. The new height has a floor: padding 4 and font size 20 give at least 8
                // + 26 = 34.
                if (std::abs(needed - t->rect.h) > 0.5f)
                    t->rect.h =
                        std::max(needed, 2.0f * t->padding + 1.3f * t->style.font.size);
            }
        } else if (auto* c = std::get_if<core::CalloutObj>(&o.kind)) {
            c->text = buffer;
            const core::Rect area = core::render::callout_text_area(*c);
            const float needed = laid_out_height(buffer, c->text_style, std::max(area.w, 1.0f));
            // Only the shortfall is added, since the text area is not the whole callout: needing
            // 55 where the area has 40 makes the callout 15 taller.
            if (needed > area.h) c->rect.h += needed - area.h;
        }
    });
}

void EditorDoc::commit_text_edit() {
    if (!text_edit) return;
    // The state is moved out before the reset, as the buffer and id are still needed below.
    const TextEditState edit = std::move(*text_edit);
    text_edit.reset();
    if (const core::Object* o = document.find(edit.editing_id)) {
        // Only a text object is removed when it holds nothing but whitespace. A callout stays,
        // because t is null for it.
        const auto* t = std::get_if<core::TextObj>(&o->kind);
        const bool blank =
            t && edit.buffer.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
        if (blank) {
            const std::uint64_t id = edit.editing_id;
            document.remove_objects(std::span(&id, 1));
            std::erase(selected, id);
        }
    }
    document.mark_full();  // the object's text is drawn again
}

// [SECTION] Queries

std::vector<const core::Object*> EditorDoc::selected_objects() const {
    // Walks the document rather than the selection, which gives bottom-to-top order and skips ids
    // without an object. The pointers hold only until the object list changes.
    std::vector<const core::Object*> out;
    if (selected.empty()) return out;
    for (const core::Object& o : document.objects)
        if (std::find(selected.begin(), selected.end(), o.id) != selected.end())
            out.push_back(&o);
    return out;
}

// Gives nothing when no selected id has an object, even if the id list is not empty.
std::optional<core::Rect> EditorDoc::selection_bounds() const {
    const auto objects = selected_objects();
    if (objects.empty()) return std::nullopt;
    core::Rect r = objects.front()->visual_bounds();
    for (std::size_t i = 1; i < objects.size(); ++i)
        r = r == core::Rect{} ? objects[i]->visual_bounds() : r.united(objects[i]->visual_bounds());
    return r;
}

// The first source that exists wins: file name, application name with the time, window title
// alone, then capture type with the time.
std::string EditorDoc::title() const {
    const core::CaptureMetadata& meta = document.meta;
    if (path) {
        const std::filesystem::path p(*path);
        // A path that ends in a separator has no file name, so the title is empty.
        if (!p.has_filename()) return {};
        return qy::lossy_utf8(p.filename().string());
    }
    if (meta.app_name) return *meta.app_name + " " + clock_time(meta.created);
    if (meta.window_title) return *meta.window_title;
    return std::string(core::label(meta.capture_type)) + " " + clock_time(meta.created);
}

}  // namespace qy::app::editor
