#pragma once
// The editor's tool catalogue and tool settings, the prototype annotation of
// each drawing tool, style application, quick styles and colour themes.

#include "core/model/color.hpp"
#include "core/model/imageops_enums.hpp"
#include "core/model/object.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qy::core {

// [SECTION] Tools

// The 23 tools in their fixed order: the index is the tool's number and the
// key order of every map keyed by tool. Enumerators are the JSON names.
enum class Tool : std::uint8_t {
    Pointer,
    Arrow,
    Line,
    Text,
    Callout,
    Shape,
    Stamp,
    Fill,
    Move,
    Selection,
    MagicWand,
    Blur,
    Simplify,
    Step,
    Magnify,
    Spotlight,
    Pen,
    Highlighter,
    Crop,
    CutOut,
    Eraser,
    GrabText,
    EditText,
};
inline constexpr std::size_t k_tool_count = 23;

// The outline the selection tool drags.
enum class SelectionShape : std::uint8_t { Rectangle, Ellipse, Freehand, Polygon };

// Options that belong to tools rather than to any annotation.
struct ToolSettings {
    Paint fill_paint = SolidPaint{Color{0xEF, 0x3B, 0x2D, 255}};
    std::uint8_t fill_tolerance = 24;
    float eraser_width = 20.0f;
    bool eraser_square = false;
    CutOrientation cut_orientation = CutOrientation::Vertical;
    CutStyle cut_style = CutStyle::Straight;
    SelectionShape selection_shape = SelectionShape::Rectangle;
    HoleFill hole_fill = HoleFill::Smart;
    std::uint8_t wand_tolerance = 24;
    bool wand_contiguous = true;
    // A pending request: the next step badge placed starts again at 1.
    bool step_sequence_restart = false;
    std::string stamp_id = "check";
    // Fixed width-to-height ratio of the crop tool; none for a free one.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> crop_aspect;
    bool select_after_draw = true;

    bool operator==(const ToolSettings&) const = default;
};

// [SECTION] Quick styles and themes

// A named prototype whose look restyles a tool or the selected annotations.
struct QuickStyle {
    std::string name;
    Object proto;
    bool operator==(const QuickStyle&) const = default;
};

// A named list of colours quick styles are generated from; the first colour
// is the main one.
struct Theme {
    std::string name;
    std::vector<Color> colors;

    // "Basic", "Ocean", "Sunset", "Monochrome", six colours each.
    static std::vector<Theme> builtin();
    bool operator==(const Theme&) const = default;
};

// Maps keyed by tool iterate in tool order.
using QuickStyleMap = std::map<Tool, std::vector<QuickStyle>>;
using PrototypeMap = std::map<Tool, Object>;

namespace tools {

// "arrow", "magic_wand", …
std::string_view code(Tool tool);
// "Select" for the pointer, "Magic Wand", "Cut Out", …
std::string_view label(Tool tool);
std::optional<Tool> from_code(std::string_view code);
inline constexpr std::size_t index(Tool tool) { return static_cast<std::size_t>(tool); }

// The standard drop shadow of the arrow, callout and step prototypes.
Shadow standard_shadow();

// A fresh prototype of the tool's annotation; none for the ten tools that
// draw no object.
std::optional<Object> default_proto(Tool tool);

// Copies the style's opacity, shadow and, when the kinds match, the look
// fields of its kind onto the target; geometry, content, id, rotation and
// the lock and visibility flags stay.
void apply_style(Object& target, const Object& style);

// Changes the one colour that stands for the kind (see the implementation's
// table); callouts with a fill and steps also get black or white text.
void set_primary_color(ObjectKind& kind, Color color);

// The tool's colour styles ("Arrow 1", …) and then its named styles;
// empty for a tool without a prototype.
std::vector<QuickStyle> generate_quick_styles(Tool tool, const std::vector<Color>& colors);

// The quick styles of every tool with a prototype, from the Basic theme.
QuickStyleMap default_quick_styles();

}  // namespace tools

}  // namespace qy::core
