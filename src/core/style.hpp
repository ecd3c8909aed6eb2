#pragma once
// How lines, outlines and text look: strokes with their dash patterns,
// drop shadows, arrow heads and line styles, region outlines, fonts and
// text styles.

#include "core/color.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qy::core {

// Enumerators are spelled as their JSON names.
enum class DashStyle : std::uint8_t { solid, dash, dot, dash_dot, long_dash };
enum class ArrowHead : std::uint8_t { none, arrow, swept, open, circle, square, diamond, bar };
enum class LineStyle : std::uint8_t { uniform, tapered, sketch };
enum class RegionShape : std::uint8_t { rectangle, rounded_rectangle, ellipse };
enum class HAlign : std::uint8_t { left, center, right };
enum class VAlign : std::uint8_t { top, middle, bottom };

// The dash pattern of `style` for a line `width` pixels wide: alternating
// drawn and skipped lengths starting with a drawn one, or empty for a solid
// line. Widths below 1 (and NaN) count as 1.
std::vector<float> dash_intervals(DashStyle style, float width);

struct Stroke {
    Color color;
    float width = 1.0f;  // base-image pixels, not range-checked
    DashStyle dash = DashStyle::solid;

    bool operator==(const Stroke&) const = default;
};

// An object's drop shadow, offsets positive right and down.
struct Shadow {
    Color color;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    float blur = 0.0f;

    bool operator==(const Shadow&) const = default;
};

struct FontSpec {
    std::string family = "Inter";
    float size = 24.0f;  // base-image pixels
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;

    bool operator==(const FontSpec&) const = default;
};

struct TextStyle {
    FontSpec font;
    Color color{0, 0, 0, 255};
    HAlign align = HAlign::left;
    VAlign valign = VAlign::top;
    std::optional<Stroke> outline;  // drawn along the glyphs before filling
    float line_spacing = 1.0f;      // at 1.0 lines are 1.25 × size apart

    bool operator==(const TextStyle&) const = default;
};

}  // namespace qy::core
