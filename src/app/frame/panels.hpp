#pragma once
// Panels, modal areas and popups as thin helpers over ImGui windows. Side
// panels take a strip off the window's free area in the order they are
// shown; the central panel fills what is left.

#include "core/basics/geom.hpp"

#include <imgui.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace qy::app::frame {

enum class Side : std::uint8_t { Top, Bottom, Left, Right };

struct PanelOptions {
    std::optional<ImU32> fill;  // default: the panel fill set by the theme
    ImVec2 padding{8, 2};
    bool resizable = false;  // drag the inner edge; the size is remembered
    float min_size = 0;
    float max_size = std::numeric_limits<float>::infinity();
    bool scroll = false;
    bool outline = false;  // a separator line along the inner edge
};

// Opens the panel's ImGui window (named `id`); always pair with end_panel().
// `size` is the height of top and bottom panels, the width of side panels.
void begin_side_panel(const char* id, Side side, float size, const PanelOptions& options = {});
void begin_central_panel(const char* id = "central", const PanelOptions& options = {});
void end_panel();
// Fills [min, max] behind what the central panel draws, as the first thing
// drawn there: over the whole panel, by the window's clear. Under software
// GL each full-window layer costs about what the rest of a frame does.
void fill_central(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 fill);
// The colour this frame's panels paint by the clear: the central panel's
// opaque fill, if one was shown.
std::optional<ImU32> backdrop();
// The window's area not yet taken by panels this frame.
core::Rect free_area();

// The fill panels use when none is given (straight-alpha ImGui colour).
void set_panel_fill(ImU32 fill);

// A modal area centred over the window: while the caller shows it each
// frame, the window behind is dimmed with black at `backdrop_alpha` and
// takes no input. Returns true when the content should be drawn (then call
// end_modal()). `min_width`: the least width of its content.
bool begin_modal(const char* id, std::uint8_t backdrop_alpha = 100,
                 ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize,
                 float min_width = 0);
// Between begin_modal and end_modal: the user asked this frame to close the
// modal without applying it, by a click on the dimmed backdrop or by the
// Escape key, while it is the topmost popup (a menu or list opened from it
// takes those first).
bool modal_dismissed();
void end_modal();
void close_modal();

// Popups anchored at the last widget: open_popup() on a click, then
// begin_popup() each frame while it is open.
void open_popup(const char* id);
bool begin_popup(const char* id);
// A context menu for the last widget (secondary click).
bool begin_context_menu(const char* id);
void end_popup();

}  // namespace qy::app::frame
