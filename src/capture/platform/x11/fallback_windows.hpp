#pragma once
// The window list without a window manager's help: a walk over the root
// window's children on a connection of its own, front to back.

#include <cstdint>
#include <string>
#include <vector>

namespace qy::capture::platform::x11 {

// One viewable, managed child of the root, in physical pixels.
struct RawWindow {
    std::string app_name;  // class part of WM_CLASS, empty when absent
    std::string title;     // _NET_WM_NAME, else WM_NAME, without trailing NULs
    std::int32_t x = 0;    // root-window coordinates
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t id = 0;
    std::uint32_t pid = 0;  // _NET_WM_PID, 0 when absent
    bool operator==(const RawWindow&) const = default;
};

// Unmapped and override-redirect children are left out, and so is a child
// that vanishes or fails a request during the walk. Empty on any
// connection-level failure.
std::vector<RawWindow> fallback_windows();

}  // namespace qy::capture::platform::x11
