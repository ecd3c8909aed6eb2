#pragma once
// How lines, outlines and text look: strokes with their dash patterns,
// drop shadows, arrow heads and line styles, region outlines, fonts and
// text styles.

#include "core/model/color.hpp"
#include "core/json/describe.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qy::core {

// Enumerators are spelled as their JSON names.
enum class DashStyle : std::uint8_t { Solid, Dash, Dot, DashDot, LongDash };
enum class ArrowHead : std::uint8_t { None, Arrow, Swept, Open, Circle, Square, Diamond, Bar };
enum class LineStyle : std::uint8_t { Uniform, Tapered, Sketch };
enum class RegionShape : std::uint8_t { Rectangle, RoundedRectangle, Ellipse };
enum class HAlign : std::uint8_t { Left, Center, Right };
enum class VAlign : std::uint8_t { Top, Middle, Bottom };

// The dash pattern of `style` for a line `width` pixels wide: alternating
// drawn and skipped lengths starting with a drawn one, or empty for a solid
// line. Widths below 1 (and NaN) count as 1.
std::vector<float> dash_intervals(DashStyle style, float width);

struct Stroke {
    Color color;
    float width = 1.0f;  // base-image pixels, not range-checked
    DashStyle dash = DashStyle::Solid;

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

// How heavy a text's letters are, where callers name it.
enum class Weight : std::uint8_t { Regular, Bold };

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
    HAlign align = HAlign::Left;
    VAlign valign = VAlign::Top;
    std::optional<Stroke> outline;  // drawn along the glyphs before filling
    float line_spacing = 1.0f;      // at 1.0 lines are 1.25 × size apart

    bool operator==(const TextStyle&) const = default;
};

}  // namespace qy::core

// JSON. Enumerations are their snake_case names. A stroke's `dash` may be
// left out (solid); a shadow needs all four keys; a font needs `family` and
// `size`, a text style `font` and `color`, although both records have
// default values for code that builds them.
namespace qy::json {

template <>
struct Describe<core::DashStyle> {
    static constexpr std::string_view codes[] = {"solid", "dash", "dot", "dash_dot", "long_dash"};
    static constexpr auto desc = enumeration<core::DashStyle>("DashStyle", codes);
};
template <>
struct Describe<core::ArrowHead> {
    static constexpr std::string_view codes[] = {"none",   "arrow",  "swept",   "open",
                                                 "circle", "square", "diamond", "bar"};
    static constexpr auto desc = enumeration<core::ArrowHead>("ArrowHead", codes);
};
template <>
struct Describe<core::LineStyle> {
    static constexpr std::string_view codes[] = {"uniform", "tapered", "sketch"};
    static constexpr auto desc = enumeration<core::LineStyle>("LineStyle", codes);
};
template <>
struct Describe<core::RegionShape> {
    static constexpr std::string_view codes[] = {"rectangle", "rounded_rectangle", "ellipse"};
    static constexpr auto desc = enumeration<core::RegionShape>("RegionShape", codes);
};
template <>
struct Describe<core::HAlign> {
    static constexpr std::string_view codes[] = {"left", "center", "right"};
    static constexpr auto desc = enumeration<core::HAlign>("HAlign", codes);
};
template <>
struct Describe<core::VAlign> {
    static constexpr std::string_view codes[] = {"top", "middle", "bottom"};
    static constexpr auto desc = enumeration<core::VAlign>("VAlign", codes);
};
template <>
struct Describe<core::Stroke> {
    using T = core::Stroke;
    static constexpr auto desc = record<T>("Stroke", req("color", &T::color),
                                           req("width", &T::width), def("dash", &T::dash));
};
template <>
struct Describe<core::Shadow> {
    using T = core::Shadow;
    static constexpr auto desc =
        record<T>("Shadow", req("color", &T::color), req("offset_x", &T::offset_x),
                  req("offset_y", &T::offset_y), req("blur", &T::blur));
};
template <>
struct Describe<core::FontSpec> {
    using T = core::FontSpec;
    static constexpr auto desc =
        record<T>("FontSpec", req("family", &T::family), req("size", &T::size),
                  def("bold", &T::bold), def("italic", &T::italic), def("underline", &T::underline),
                  def("strikethrough", &T::strikethrough));
};
template <>
struct Describe<core::TextStyle> {
    using T = core::TextStyle;
    static constexpr auto desc =
        record<T>("TextStyle", req("font", &T::font), req("color", &T::color),
                  def("align", &T::align), def("valign", &T::valign), opt("outline", &T::outline),
                  def("line_spacing", &T::line_spacing));
};

}  // namespace qy::json
