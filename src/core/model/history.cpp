// The undo and redo operations of Document: whole snapshots of the visible
// state (base, objects, effects, canvas colour) moved between two stacks.
#include "core/model/document.hpp"

namespace qy::core {

Snapshot Document::snapshot(std::string label) const {
    return Snapshot{std::move(label), base, objects, effects, canvas_color};
}

void Document::restore(Snapshot s) {
    base = std::move(s.base);
    objects = std::move(s.objects);
    effects = std::move(s.effects);
    canvas_color = s.canvas_color;
    mark_full();
}

// Must run before the edit, since it stores the state as it is now. The 201st entry pushes out the
// oldest, and redo is emptied because its states do not follow from the new edit.
void Document::checkpoint(std::string label) {
    m_history.undo.push_back(snapshot(std::move(label)));
    if (m_history.undo.size() > History::k_max_undo) m_history.undo.pop_front();
    m_history.redo.clear();
}

void Document::discard_checkpoint() {
    if (!m_history.undo.empty()) m_history.undo.pop_back();
}

bool Document::undo() {
    if (m_history.undo.empty()) return false;
    Snapshot s = std::move(m_history.undo.back());
    m_history.undo.pop_back();
    // The current state has to be saved before restore overwrites it; it takes the same label, so
    // the label stays with its edit in both directions.
    m_history.redo.push_back(snapshot(s.label));
    restore(std::move(s));
    return true;
}

bool Document::redo() {
    if (m_history.redo.empty()) return false;
    Snapshot s = std::move(m_history.redo.back());
    m_history.redo.pop_back();
    // No limit check is needed here: undo() moved each redo entry off the undo stack, and a
    // checkpoint empties redo.
    m_history.undo.push_back(snapshot(s.label));
    restore(std::move(s));
    return true;
}

}  // namespace qy::core
