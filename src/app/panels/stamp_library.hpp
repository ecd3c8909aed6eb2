#pragma once
// The stamp library: the picture chooser of the Stamp section. It edits the
// stamp source (built-in picture, key cap, custom key, emoji) and queues the
// import of an image file.

#include "app/application/action.hpp"
#include "app/panels/panel_state.hpp"
#include "core/model/object/kinds.hpp"

#include <string_view>
#include <vector>

namespace qy::app::panels {

// The 31 key-cap labels of the Keys category, in order.
const std::vector<std::string_view>& key_cap_labels();

// Tile width in points: 40 for a table picture; for a key cap 40 × min(a,
// 1.6) cut to a whole number, a the key-cap ratio for the label's length in
// code points.
int stamp_tile_width(std::string_view id);

// Sets `changed` when the source changed.
// `textures` holds the tile pictures (none: tiles without pictures).
void stamp_library_ui(core::StampSource& source, PanelState& state, frame::Textures* textures,
                      std::vector<application::Action>& actions, bool& changed);

}  // namespace qy::app::panels
