#pragma once
// A window's keyboard bindings: shortcuts bound to ids, matched against a
// frame's key presses most specific first, so Ctrl+Shift+Z takes its press
// before Ctrl+Z can (a shortcut also matches presses with more Alt or Shift
// than it names).

#include "app/frame/input.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qy::app::frame {

class ShortcutRegistry {
public:
    using Id = std::uint32_t;

    // Binds `shortcut` to `id`. Bindings are tried by the number of Alt,
    // Ctrl and Shift flags they name, most first (Cmd is not counted), then
    // in the order they were added. One id may have several bindings.
    void add(Id id, const Shortcut& shortcut);
    void remove(Id id);
    void clear() { m_bindings.clear(); }
    std::size_t size() const { return m_bindings.size(); }

    // The id the press would trigger, if any.
    std::optional<Id> match(const Event& press) const;
    // Goes through the bindings in order; each one that matches presses of
    // this frame removes them from the input (so later bindings and the
    // widgets drawn afterwards do not see them) and adds its id once. Ids
    // for which `enabled` says false are skipped and leave their presses.
    std::vector<Id> take(FrameInput& input,
                         const std::function<bool(Id)>& enabled = nullptr) const;

private:
    struct Binding {
        Id id;
        Shortcut shortcut;
        int weight;
    };
    std::vector<Binding> m_bindings;  // in matching order
};

// Alt, Ctrl and Shift flags the shortcut names (Cmd not counted).
int shortcut_weight(const Shortcut& shortcut);

}  // namespace qy::app::frame
