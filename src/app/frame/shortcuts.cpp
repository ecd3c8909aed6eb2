/*
 * Keeps key bindings sorted by falling modifier count as they are added, so that matching is a
 * plain walk: match() stops at the first binding that fits, while take() goes on and consumes
 * presses as it passes.
 */
#include "app/frame/shortcuts.hpp"

#include <algorithm>

namespace qy::app::frame {

int shortcut_weight(const Shortcut& s) {
    return int{s.alt} + int{s.ctrl} + int{s.shift};
}

void ShortcutRegistry::add(Id id, const Shortcut& shortcut) {
    const int weight = shortcut_weight(shortcut);
    // After every binding of the same or a greater weight: stable.
    auto at = std::find_if(m_bindings.begin(), m_bindings.end(),
                           [&](const Binding& b) { return b.weight < weight; });
    // With weights 2, 1, 1, 0 in the list, a new binding of weight 1 lands just before the 0.
    m_bindings.insert(at, Binding{id, shortcut, weight});
}

void ShortcutRegistry::remove(Id id) {
    // Drops all bindings of the id; the others keep their order.
    std::erase_if(m_bindings, [&](const Binding& b) { return b.id == id; });
}

std::optional<ShortcutRegistry::Id> ShortcutRegistry::match(const Event& press) const {
    for (const Binding& b : m_bindings)
        if (shortcut_matches(b.shortcut, press)) return b.id;
    return std::nullopt;
}

std::vector<ShortcutRegistry::Id> ShortcutRegistry::take(
    FrameInput& input, const std::function<bool(Id)>& enabled) const {
    std::vector<Id> ids;
    for (const Binding& b : m_bindings) {
        if (enabled && !enabled(b.id)) continue;
        if (input.consume_shortcut(b.shortcut)) ids.push_back(b.id);
    }
    return ids;
}

}  // namespace qy::app::frame
