#pragma once
// The Effects panel: adds whole-image effects with their defaults, edits
// each in a collapsible section, moves one up, removes one or all, and
// records every change as an undo step of the document.

#include "app/panels/widgets.hpp"
#include "core/model/document.hpp"
#include "core/model/effect.hpp"

#include <cstdint>
#include <string_view>

namespace qy::app::panels {

// The display name of an effect kind, by variant index.
std::string_view effect_label(std::size_t kind);

// "Randomize" of the edges effect: the next seed, wrapping at 2^32.
constexpr std::uint32_t next_edge_seed(std::uint32_t seed) { return seed + 7919u; }

// Adds the default effect of variant `kind` (an index of Effect::defaults):
// resets the first effect of that kind in place, or appends one. One undo
// step "Add Effect"; the revision moves on.
void add_effect(core::Document& doc, std::size_t kind);

// The panel body, drawn into the current window.
void effects_panel(core::Document& doc, CustomColors custom);

// One effect's editor; true when a control changed it in this frame.
bool effect_props(core::Effect& effect, CustomColors custom);

// Four toggles "Top", "Right", "Bottom", "Left"; true when one flipped.
bool sides_ui(core::Sides& sides);

}  // namespace qy::app::panels
