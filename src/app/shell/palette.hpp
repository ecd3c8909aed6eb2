#pragma once
// The theme palette by name: the entries of theme::ui_palette that the
// bars, the library's panels, help and the empty state read (theme.hpp
// names the first few it has other uses for), and the colours that stay the
// same in both themes. A new panel takes its colours from here.

#include "app/shell/theme.hpp"

namespace qy::app::theme {

inline constexpr int k_palette_menubar = 1;
inline constexpr int k_palette_bar = 2;    // toolbar and style bar
inline constexpr int k_palette_panel = 3;  // sidebar and library panels
inline constexpr int k_palette_placeholder = 4;
inline constexpr int k_palette_icon = 9;
inline constexpr int k_palette_hover = 10;
inline constexpr int k_palette_selected = 11;
inline constexpr int k_palette_outline = 12;
inline constexpr int k_palette_segment_selected = 15;
inline constexpr int k_palette_track = 16;
// Entry 14 (k_palette_note_fill) is also a segmented control's well, and
// entry 17 (k_palette_note_outline) a colour swatch's outline.

// A switch that is on, a switch's or slider's knob, white marks on a
// coloured badge, a toast's dark fill, and nothing at all.
inline constexpr Color32 k_switch_on = rgb(48, 209, 88);
inline constexpr Color32 k_knob = rgb(242, 242, 242);
inline constexpr Color32 k_white = rgb(255, 255, 255);
inline constexpr Color32 k_toast_fill = black_alpha(220);
inline constexpr Color32 k_clear{};

}  // namespace qy::app::theme
