#pragma once
// The one way to change a document as the user does: the undo step, the
// change and the mark in one call, so none of the three can be left out.
// An edit made over many frames (a slider held, a style field dragged) is
// an EditGesture: one undo step for all of its changes, each one marked.

#include "core/model/document.hpp"

#include <string>
#include <type_traits>
#include <utility>

namespace qy::core {

namespace detail {
// Runs the change; a change returning bool says whether it changed
// anything, any other change did.
template <typename F>
bool run_change(Document& doc, F&& change) {
    if constexpr (std::is_same_v<std::invoke_result_t<F, Document&>, bool>)
        return std::forward<F>(change)(doc);
    else {
        std::forward<F>(change)(doc);
        return true;
    }
}
}  // namespace detail

// One undoable edit labelled `label`: the undo step, then `change(doc)`,
// then the mark. A change that returns false changed nothing, and its step
// is taken back; a change that marked nothing itself (effects, the canvas
// colour, metadata) raises the revision, so the edit counts as unsaved.
// True when the document changed.
template <typename F>
bool edit(Document& doc, std::string label, F&& change) {
    doc.checkpoint(std::move(label));
    const std::uint64_t before = doc.revision();
    if (!detail::run_change(doc, std::forward<F>(change))) {
        doc.discard_checkpoint();
        return false;
    }
    if (doc.revision() == before) doc.bump_revision();
    return true;
}

// The undo step of a pointer gesture (a drag, an in-place text edit) taken
// when it starts, before anything changed: its later changes go through the
// document's own marking calls (modify_object, the pixel operations), and
// a gesture that ended without a change takes the step back.
inline void open_step(Document& doc, std::string label) { doc.checkpoint(std::move(label)); }
inline void take_back_step(Document& doc) { doc.discard_checkpoint(); }

class EditGesture {
public:
    // One change of the gesture: its first change takes the undo step
    // `label` (a first change that changed nothing gives it back), every
    // change is marked as an edit's is. True when the document changed.
    template <typename F>
    bool change(Document& doc, std::string label, F&& fn) {
        if (!m_open) {
            m_open = edit(doc, std::move(label), std::forward<F>(fn));
            return m_open;
        }
        const std::uint64_t before = doc.revision();
        if (!detail::run_change(doc, std::forward<F>(fn))) return false;
        if (doc.revision() == before) doc.bump_revision();
        return true;
    }
    // The gesture is over: the next change takes a step of its own.
    void end() { m_open = false; }
    bool open() const { return m_open; }

private:
    bool m_open = false;
};

}  // namespace qy::core
