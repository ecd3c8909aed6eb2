/*
 * Polls the X server for the pointer and turns its answer into a logical position, button states
 * or both, with one query for each call.
 */
#include "capture/screen/pointer.hpp"

#include "capture/platform/session.hpp"
#include "capture/platform/x11/pointer.hpp"
#include "core/basics/numeric.hpp"

#include <cmath>
#include <limits>

namespace qy::capture::screen {

core::IPoint logical_pointer(std::int32_t root_x, std::int32_t root_y, float s) {
    // At scale 1 the integers pass through untouched, as a float cannot hold each 32-bit value
    // exactly.
    if (std::fabs(s - 1.0f) < std::numeric_limits<float>::epsilon()) return {root_x, root_y};
    // Floored, not truncated, so negative positions round the same way: -3 at scale 2 gives -2.
    return {saturate_floor<std::int32_t>(static_cast<float>(root_x) / s),
            saturate_floor<std::int32_t>(static_cast<float>(root_y) / s)};
}

std::optional<core::IPoint> cursor_position() {
    const auto p = platform::x11::query_pointer();
    if (!p) return std::nullopt;
    return logical_pointer(p->root_x, p->root_y, platform::global_scale());
}

namespace {

// In an X11 state mask bit 8 is Button1 and bit 10 is Button3.
Buttons buttons_of(std::uint32_t mask) { return {(mask & (1u << 8)) != 0, (mask & (1u << 10)) != 0}; }

}  // namespace

Buttons mouse_buttons_down() {
    const auto p = platform::x11::query_pointer();
    if (!p) return {};
    return buttons_of(p->mask);
}

PointerState pointer_state() {
    const auto p = platform::x11::query_pointer();
    if (!p) return {};
    return {logical_pointer(p->root_x, p->root_y, platform::global_scale()), buttons_of(p->mask)};
}

}  // namespace qy::capture::screen
