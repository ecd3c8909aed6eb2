#pragma once
// Inside the global shortcuts: the desktop's shortcut service behind one
// interface, and the X11 key symbol of every main key.

#include "app/shell/hotkeys.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qy::app::shell {

class HotkeyService {
public:
    virtual ~HotkeyService() = default;
    // Fails with "HotKey already registered: …" for a combination this
    // service holds, and with "Unable to register hotkey: …" when the
    // desktop refuses it.
    virtual Result<void> grab(const KeyCombination& combination) = 0;
    // Errors are ignored: the combination is gone either way.
    virtual void ungrab(const KeyCombination& combination) = 0;
    // Ids of the combinations pressed since the last call, in order.
    virtual std::vector<std::uint32_t> take_presses() = 0;
};

Result<std::unique_ptr<HotkeyService>> open_x11_hotkeys(std::function<void()> wake);

// The X11 key symbol of a main key.
std::uint32_t keysym_of(HotkeyKey key);

}  // namespace qy::app::shell
