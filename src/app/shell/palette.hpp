#pragma once
// The theme palette by name: the entries of shell::ui_palette that the
// bars, the library's panels, help and the empty state read (theme.hpp
// names the first few it has other uses for), the colours that stay the
// same in both themes, and the few a view shows differently in each theme
// without an entry of its own. A new panel takes its colours from here;
// this is the one place that packs ImGui colours.

#include "app/shell/theme.hpp"

#include <imgui.h>

#include <cstdint>

namespace qy::app::shell {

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

// ImGui's packed colour of straight (not premultiplied) channels: for the
// document's own colours, and for tints that a premultiplied Color32 would
// round to another colour at their low alpha.
constexpr ImU32 imgui_rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return IM_COL32(r, g, b, a);
}
// An opaque colour at a straight alpha.
constexpr ImU32 imgui_rgba(Color32 opaque, std::uint8_t a) {
    return imgui_rgba(opaque.r, opaque.g, opaque.b, a);
}

// A colour that differs between the themes where ui_palette has no entry.
struct ThemedColor {
    Color32 dark, light;
    constexpr Color32 in(bool is_dark) const { return is_dark ? dark : light; }
};

// A switch that is on, a switch's or slider's knob, white and black marks
// (on a coloured badge, handles, text on a dark box), a toast's dark fill,
// and nothing at all.
inline constexpr Color32 k_switch_on = rgb(48, 209, 88);
inline constexpr Color32 k_knob = rgb(242, 242, 242);
inline constexpr Color32 k_white = rgb(255, 255, 255);
inline constexpr Color32 k_black = rgb(0, 0, 0);
inline constexpr Color32 k_toast_fill = black_alpha(220);
inline constexpr Color32 k_clear{};

// The accent at 35 % behind a chosen quick style or stamp and a selected
// span of the video timeline.
inline constexpr Color32 k_selection_tint{4, 46, 89, 89};
// The shadow under a picture: the image on the canvas, a library thumbnail.
inline constexpr Color32 k_picture_shadow = black_alpha(60);
// The dark box behind a badge's text on a library or open-items tile.
inline constexpr Color32 k_badge_fill = black_alpha(170);

// [SECTION] Editor overlays
// The arrow's polyline while it is curved: the accent at 60 %.
inline constexpr Color32 k_curve_guide{6, 79, 153, 153};
inline constexpr Color32 k_rotate_handle = rgb(61, 194, 91);
inline constexpr Color32 k_curve_handle = rgb(255, 210, 43);
inline constexpr Color32 k_handle_ring = rgb(40, 40, 40);
inline constexpr ImU32 k_marquee_fill = imgui_rgba(k_accent, 31);
inline constexpr ImU32 k_grab_text_fill = imgui_rgba(k_accent, 26);
inline constexpr ImU32 k_pixel_selection_fill = imgui_rgba(k_accent, 20);
inline constexpr ImU32 k_cut_out_fill = imgui_rgba(229, 58, 51, 70);
inline constexpr Color32 k_cut_out_border = rgb(255, 59, 48);
inline constexpr Color32 k_crop_shade = black_alpha(120);
inline constexpr Color32 k_crop_thirds = white_alpha(120);
inline constexpr Color32 k_edge_pixel = rgb(20, 20, 20);
inline constexpr Color32 k_size_label_fill = black_alpha(190);
// The brush preview's ring when the tool has no stroke colour of its own.
inline constexpr Color32 k_brush_preview = rgb(239, 59, 45);

// [SECTION] Style editing
// A colour well: white with two grey checks under the colour, a red slash
// when it is fully clear, a grey outline.
inline constexpr Color32 k_checker = rgb(200, 200, 200);
inline constexpr Color32 k_no_color_slash = rgb(255, 0, 0);
inline constexpr Color32 k_color_well_outline = rgb(120, 120, 120);
// Quick styles' and stamps' tiles (a chosen one is k_selection_tint).
inline constexpr Color32 k_style_tile = Color32{19, 19, 19, 38};
inline constexpr Color32 k_style_tile_hover = Color32{45, 45, 45, 89};
inline constexpr Color32 k_stamp_tile_hover = Color32{36, 36, 36, 102};
inline constexpr Color32 k_add_tile_outline = rgb(120, 120, 120);
inline constexpr Color32 k_add_tile_icon = rgb(160, 160, 160);

// [SECTION] Library grid
// A selected tile: the accent at 30 % inside the accent's outline.
inline constexpr Color32 k_library_selected_fill{3, 40, 77, 77};

// [SECTION] Video view
inline constexpr Color32 k_filmstrip_tint = rgb(200, 200, 200);
inline constexpr Color32 k_cut_shade = black_alpha(150);
inline constexpr Color32 k_cut_edge = rgb(140, 140, 140);
inline constexpr ThemedColor k_video_separator{rgb(72, 72, 74), rgb(200, 200, 204)};

// [SECTION] Icons
// An icon button's mark, and its fill when it is hovered or chosen, are the
// palette's icon, hover and selected entries; a chosen one's mark is this.
inline constexpr ThemedColor k_chosen_icon{rgb(242, 242, 242), k_accent};
// The red disc of the capture and record icons, and the highlighter's stroke.
inline constexpr Color32 k_record_disc = rgb(255, 59, 48);
inline constexpr Color32 k_highlighter_stroke = rgb(255, 216, 43);

// [SECTION] Dialogs
// A dialog's plain pill buttons, the same grey in both themes.
inline constexpr Color32 k_dialog_button = rgb(58, 58, 60);

// [SECTION] Open items
// The disc behind a card's pin, and behind its close mark (hovered or not).
inline constexpr Color32 k_card_pin_disc = black_alpha(140);
inline constexpr Color32 k_card_close_disc = black_alpha(150);
inline constexpr Color32 k_card_close_disc_hover = rgb(90, 90, 90);

// [SECTION] Capture helper
// The fill of the helper's panels and toolbars, dark in both themes.
inline constexpr Color32 k_session_panel = rgb(37, 38, 41);
// A session's Start and Stop buttons, its error text, and the frame round the
// region a panoramic or scrolling capture takes.
inline constexpr Color32 k_session_start = k_accent;
inline constexpr Color32 k_session_stop = rgb(255, 59, 48);
inline constexpr Color32 k_session_error_text = rgb(255, 120, 100);
inline constexpr Color32 k_session_border = rgb(45, 127, 249);
// The recorder's record button and its frame round the region while it
// records; the frame while paused and while waiting to start.
inline constexpr Color32 k_recording = rgb(255, 59, 48);
inline constexpr Color32 k_recording_paused = rgb(245, 176, 31);
inline constexpr Color32 k_recording_waiting = rgb(255, 138, 31);
// The capture overlay: its shade outside the highlighted window or region
// (heavier round a region being drawn), the highlight's outline, the
// crosshair and the magnifier's cell, the magnifier's guides, the box behind
// a size or hint label, and behind the magnifier and its colour readout.
inline constexpr Color32 k_overlay_shade = black_alpha(55);
inline constexpr Color32 k_overlay_heavy_shade = black_alpha(110);
inline constexpr Color32 k_overlay_highlight = rgb(255, 138, 31);
inline constexpr Color32 k_overlay_faint_highlight{153, 83, 19, 153};
inline constexpr Color32 k_overlay_label_fill = black_alpha(200);
inline constexpr Color32 k_magnifier_fill = black_alpha(220);
inline constexpr Color32 k_recorder_spinner = rgb(220, 220, 220);
inline constexpr Color32 k_options_chevron = rgb(190, 190, 190);
// Nearly clear black: a drawing window so filled takes the pointer everywhere.
inline constexpr Color32 k_pointer_catcher = black_alpha(1);
inline constexpr Color32 k_mark_swatch_ring = rgb(90, 90, 90);

}  // namespace qy::app::shell
