#pragma once
// The frame layer's own colours: the panel fill a window has until a theme
// sets one (the Dark theme's), and the black a modal's backdrop dims with.
// The frame sits below the shell, whose palette names every other colour.

#include <imgui.h>

#include <cstdint>

namespace qy::app::frame {

inline constexpr ImU32 k_default_panel_fill = IM_COL32(28, 28, 30, 255);
constexpr ImU32 modal_backdrop(std::uint8_t alpha) { return IM_COL32(0, 0, 0, alpha); }

}  // namespace qy::app::frame
