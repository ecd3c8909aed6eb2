#pragma once
// Reusable editors of the style values: paint, stroke, optional stroke,
// text style with its font, drop shadow and region outline. Each edits the
// value in place and reports a change; none takes an undo step.

#include "app/panels/panel_state.hpp"
#include "app/panels/widgets.hpp"
#include "core/model/color.hpp"
#include "core/model/object.hpp"
#include "core/model/style.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qy::app::panels {

// The blur modes' labels in the mode's own order (Gaussian, Pixelate,
// Solid, Frosted), and the mode a pick of the one at `index` sets: Solid
// starts black.
inline constexpr std::array<std::string_view, 4> k_blur_mode_labels = {"Blur", "Pixelate", "Solid",
                                                                       "Frosted"};
core::BlurMode picked_blur_mode(std::size_t index);

// The paint kinds of the drop-down: None, Solid, Linear, Radial.
enum class PaintKind : std::uint8_t { None, Solid, Linear, Radial };
PaintKind paint_kind(const std::optional<core::Paint>& paint);
// Half way to white, rounded; alpha kept.
core::Color light(core::Color c);
// The new paint of another kind, built from the current paint's base colour.
std::optional<core::Paint> switch_paint(const std::optional<core::Paint>& paint, PaintKind kind);

bool paint_ui(const char* label, std::optional<core::Paint>& paint, CustomColors custom);
bool stroke_fields(core::Stroke& stroke, CustomColors custom, float max_width);
bool opt_stroke_ui(const char* label, std::optional<core::Stroke>& stroke, CustomColors custom,
                   float max_width);
bool text_style_ui(PanelState& state, core::TextStyle& style, CustomColors custom);
void font_ui(core::FontSpec& font, const std::vector<std::string>& families, bool& changed);
void shadow_ui(core::Shadow& shadow, CustomColors custom, bool& changed);
void region_shape_ui(core::RegionShape& shape, bool& changed);

// The family list, filled from the font database on first use only.
const std::vector<std::string>& font_family_list(PanelState& state);

}  // namespace qy::app::panels
