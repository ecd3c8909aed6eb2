#pragma once
// Document: one image capture being edited — base image, objects bottom to
// top, effects, canvas colour and capture metadata — with the bookkeeping
// the editor needs: object ids, the change counter, the dirty region and the
// undo/redo history.

#include "core/model/capture_metadata.hpp"
#include "core/model/color.hpp"
#include "core/model/effect.hpp"
#include "core/model/geom.hpp"
#include "core/model/history.hpp"
#include "core/model/image_ref.hpp"
#include "core/model/object.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace qy::core {

// What the view must redraw since it last took the region.
struct DirtyRegion {
    enum class State : std::uint8_t { Full, Partial, Clean };
    State state = State::Full;
    IRect rect;  // meaningful when Partial

    static DirtyRegion full() { return {State::Full, {}}; }
    static DirtyRegion clean() { return {State::Clean, {}}; }
    static DirtyRegion partial(IRect r) { return {State::Partial, r}; }
    bool is_full() const { return state == State::Full; }
    bool is_clean() const { return state == State::Clean; }
    bool operator==(const DirtyRegion& o) const {
        return state == o.state && (state != State::Partial || rect == o.rect);
    }
};

// What a document stores (document.json), described once in
// document_json.cpp for reading and writing alike.
struct DocumentState {
    ImageRef base;
    std::vector<Object> objects;
    std::vector<Effect> effects;
    Color canvas_color{0, 0, 0, 0};
    CaptureMetadata meta;
    std::uint64_t next_id = 1;
};

// The stored state, read directly by the renderer and the file writers,
// plus the editing bookkeeping.
class Document : public DocumentState {
public:
    // A new document over `base` (a fresh image id, or the given image as it
    // is): revision 1, saved
    // revision 0, dirty Full, next_id 1, transparent canvas, default metadata.
    static Document create(RgbaImage base);
    static Document create(ImageRef base);

    // A document holding exactly this stored state, as its JSON reader
    // gives it: revision and saved revision 0, dirty Clean, empty history.
    static Document from_state(DocumentState state);
    const DocumentState& state() const { return *this; }

    // Compiled once in document.cpp: the history and object lists make the
    // implicit ones costly in every file that moves a document.
    Document(const Document&);
    Document(Document&&) noexcept;
    Document& operator=(const Document&);
    Document& operator=(Document&&) noexcept;
    ~Document();

    // [SECTION] Objects
    // Adds the object on top and returns its id (kept when free and not 0,
    // else a fresh one). Ids saturate: next_id never decreases or wraps.
    std::uint64_t add_object(Object object);
    // Takes out the objects with these ids, returned bottom to top.
    std::vector<Object> remove_objects(std::span<const std::uint64_t> ids);
    // Applies `change` to the object with `id`, marks old and new bounds and
    // returns the change's value; nothing (and no marking) for an unknown id.
    template <typename F>
    auto modify_object(std::uint64_t id, F&& change)
        -> std::conditional_t<std::is_void_v<std::invoke_result_t<F, Object&>>, bool,
                              std::optional<std::invoke_result_t<F, Object&>>>;

    void bring_to_front(std::span<const std::uint64_t> ids);
    void send_to_back(std::span<const std::uint64_t> ids);
    void bring_forward(std::span<const std::uint64_t> ids);
    void send_backward(std::span<const std::uint64_t> ids);

    // The topmost unlocked object hit at (x, y) within `tolerance`.
    std::optional<std::uint64_t> hit_test(float x, float y, float tolerance) const;
    // Visible unlocked objects whose bounds, grown by 1 px, overlap `r` with
    // positive area; bottom to top.
    std::vector<std::uint64_t> objects_in_rect(const Rect& r) const;

    // Numbers each step sequence 1, 2, 3 … in z-order; Full when any changed.
    void renumber_steps();
    // 1 + the largest value of that sequence (from the anchor upwards when
    // the anchor exists), saturating; 1 when there is none.
    std::uint32_t next_step_value(StepSequence sequence,
                                  std::optional<std::uint64_t> anchor = std::nullopt) const;

    // The new base under a fresh id; objects move by (dx, dy). Full.
    void replace_base(RgbaImage image, float dx, float dy);

    // Images of image objects, image stamps (bottom to top) and image
    // watermarks (in effect order); the base is not among them.
    std::vector<const ImageRef*> image_refs() const;
    std::vector<ImageRef*> image_refs_mut();

    Object* find(std::uint64_t id);
    const Object* find(std::uint64_t id) const;

    // [SECTION] Marking
    // Raises the revision and adds r, grown by what spotlights, blur and
    // magnify objects pull in, to the dirty region.
    void mark_dirty(const Rect& r);
    // The one way to mark the whole canvas: dirty Full, revision + 1.
    void mark_full();
    // A change the canvas does not show (effects, metadata): revision + 1.
    void bump_revision() { ++m_revision; }
    // Hands the region to the view and leaves Clean.
    DirtyRegion take_dirty();
    const DirtyRegion& dirty() const { return m_dirty; }

    std::uint64_t revision() const { return m_revision; }
    // The revision at the last save or load of the project file.
    std::uint64_t saved_revision() const { return m_saved_revision; }
    void set_saved_revision(std::uint64_t r) { m_saved_revision = r; }
    bool has_unsaved_changes() const { return m_revision != m_saved_revision; }
    // Starts the life of a document just read from its project file:
    // revision and saved revision one higher than read, dirty Full, no history.
    void mark_loaded();

    // [SECTION] History
    void checkpoint(std::string label);
    void discard_checkpoint();
    bool undo();
    bool redo();
    Snapshot snapshot(std::string label) const;
    void restore(Snapshot s);
    const History& history() const { return m_history; }

    // A complete, independent copy, history included; pixels are shared.
    Document clone() const { return *this; }

private:
    Document() = default;
    void mark_object_change(bool spotlight, const Rect& bounds);
    std::uint64_t fresh_id() const;
    bool id_in_use(std::uint64_t id) const;

    History m_history;
    std::uint64_t m_revision = 1;
    std::uint64_t m_saved_revision = 0;
    DirtyRegion m_dirty = DirtyRegion::full();
};

// True for a spotlight object (whose changes repaint the whole canvas).
bool is_spotlight(const Object& o);

template <typename F>
auto Document::modify_object(std::uint64_t id, F&& change)
    -> std::conditional_t<std::is_void_v<std::invoke_result_t<F, Object&>>, bool,
                          std::optional<std::invoke_result_t<F, Object&>>> {
    using R = std::invoke_result_t<F, Object&>;
    Object* o = find(id);
    if (!o) {
        if constexpr (std::is_void_v<R>)
            return false;
        else
            return std::nullopt;
    }
    const Rect before = o->visual_bounds();
    if constexpr (std::is_void_v<R>) {
        std::forward<F>(change)(*o);
        const Rect after = o->visual_bounds();
        mark_object_change(is_spotlight(*o), before == Rect{} ? after : before.united(after));
        return true;
    } else {
        R value = std::forward<F>(change)(*o);
        const Rect after = o->visual_bounds();
        mark_object_change(is_spotlight(*o), before == Rect{} ? after : before.united(after));
        return std::optional<R>(std::move(value));
    }
}

}  // namespace qy::core
