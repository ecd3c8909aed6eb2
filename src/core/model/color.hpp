#pragma once
// Colours and paints: the straight-alpha RGBA colour of every record, its
// "#RRGGBB[AA]" text form, gradient stops, the solid / linear / radial
// Paint, and the rasteriser-neutral RasterPaint a paint turns into where
// pixels are drawn.

#include "core/model/geom.hpp"
#include "core/json/codec.hpp"
#include "core/json/describe.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qy::core {

// 8-bit RGBA with straight (not premultiplied) alpha.
struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    // Parses "#RGB", "#RRGGBB" or "#RRGGBBAA" (any number of leading '#',
    // either letter case, Unicode white space around it); nothing otherwise.
    static std::optional<Color> from_hex(std::string_view text);

    // "#RRGGBB" when opaque, "#RRGGBBAA" otherwise, upper-case digits.
    std::string to_hex() const;

    bool operator==(const Color&) const = default;
};

struct GradientStop {
    float pos = 0.0f;  // 0 at the gradient's start, 1 at its end
    Color color;

    bool operator==(const GradientStop&) const = default;
};

// ---------------------------------------------------------------------------
// Raster paints: what a Paint becomes for drawing. Later code turns these into
// cairo patterns; nothing here depends on cairo.

// Straight-alpha float colour, each channel in 0..1.
struct RasterColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;

    static RasterColor from(Color c);
    bool operator==(const RasterColor&) const = default;
};

struct RasterStop {
    float pos = 0.0f;  // clamped to 0..1
    RasterColor color;

    bool operator==(const RasterStop&) const = default;
};

// Beyond the ends of a gradient the end colours continue.
enum class SpreadMode : std::uint8_t { Pad };
enum class BlendMode : std::uint8_t { SourceOver };

struct SolidShader {
    RasterColor color;
    bool operator==(const SolidShader&) const = default;
};

// Linear gradient from `start` (position 0) to `end` (position 1); identity
// transform.
struct LinearShader {
    Point start;
    Point end;
    std::vector<RasterStop> stops;
    SpreadMode spread = SpreadMode::Pad;
    bool operator==(const LinearShader&) const = default;
};

// Two-circle radial gradient; identity transform.
struct RadialShader {
    Point start_center;
    float start_radius = 0.0f;
    Point end_center;
    float end_radius = 1.0f;
    std::vector<RasterStop> stops;
    SpreadMode spread = SpreadMode::Pad;
    bool operator==(const RadialShader&) const = default;
};

using Shader = std::variant<SolidShader, LinearShader, RadialShader>;

// Gradient constructors that refuse what the rasteriser could not draw
// sensibly: fewer than two stops, or geometry that is not finite.
std::optional<Shader> make_linear_shader(Point start, Point end, std::vector<RasterStop> stops);
std::optional<Shader> make_radial_shader(Point start_center, float start_radius, Point end_center,
                                         float end_radius, std::vector<RasterStop> stops);

// A shader with source-over blending and anti-aliasing (the defaults: solid
// opaque black).
struct RasterPaint {
    Shader shader = SolidShader{};
    BlendMode blend = BlendMode::SourceOver;
    bool anti_alias = true;
    bool operator==(const RasterPaint&) const = default;
};

// ---------------------------------------------------------------------------
// Paint: how an area is filled. The record is stored as read: stops may be
// empty, unsorted or outside 0..1, the angle any value.

struct SolidPaint {
    Color color;
    bool operator==(const SolidPaint&) const = default;
};

// Gradient through the centre of the filled rectangle at `angle` degrees
// (0 left to right, 90 top to bottom).
struct LinearPaint {
    std::vector<GradientStop> stops;
    float angle = 0.0f;
    bool operator==(const LinearPaint&) const = default;
};

// Gradient from the centre (0) of the filled rectangle outwards (1).
struct RadialPaint {
    std::vector<GradientStop> stops;
    bool operator==(const RadialPaint&) const = default;
};

// A tagged union in the order Solid, Linear, Radial (the JSON "type").
struct Paint : std::variant<SolidPaint, LinearPaint, RadialPaint> {
    using Solid = SolidPaint;
    using Linear = LinearPaint;
    using Radial = RadialPaint;
    using variant::variant;

    Paint() : variant(SolidPaint{}) {}
    // Copies, moves and comparison are compiled once (color.cpp), not in every
    // file that holds a paint.
    Paint(const Paint&);
    Paint(Paint&&) noexcept;
    Paint& operator=(const Paint&);
    Paint& operator=(Paint&&) noexcept;
    ~Paint();

    // The raster paint that fills `rect` (in the coordinates of the path it
    // will fill) with this paint, every alpha scaled by `opacity` (clamped
    // to 0..1). Never fails: a gradient the rasteriser refuses becomes the
    // first stop's colour, or black without stops.
    RasterPaint to_raster_paint(const Rect& rect, float opacity) const;

    const variant& base() const { return *this; }
    bool operator==(const Paint& o) const;
};

// `c` with its alpha scaled by `opacity` as to_raster_paint does: opacity
// clamped to 0..1, alpha rounded half away from zero, NaN giving 0.
Color scale_alpha(Color c, float opacity);

}  // namespace qy::core

// JSON: a colour is its text form; reading fails with "bad color {text}"
// naming the string as read. A paint is tagged by "type" ("solid",
// "linear", "radial"); inside an annotation object the tag may also be the
// variant's index.
template <>
struct qy::json::Codec<qy::core::Color> : qy::json::StringCodec<qy::core::Color> {
    static std::string to_string(const qy::core::Color& c) { return c.to_hex(); }
    static qy::Result<qy::core::Color> from_string(std::string_view s);
};
template <>
struct qy::json::Describe<qy::core::GradientStop> {
    using T = qy::core::GradientStop;
    static constexpr auto desc =
        record<T>("GradientStop", req("pos", &T::pos), req("color", &T::color));
};
template <>
struct qy::json::Describe<qy::core::SolidPaint> {
    using T = qy::core::SolidPaint;
    static constexpr auto desc = record<T>("Solid", req("color", &T::color));
};
template <>
struct qy::json::Describe<qy::core::LinearPaint> {
    using T = qy::core::LinearPaint;
    static constexpr auto desc =
        record<T>("Linear", req("stops", &T::stops), req("angle", &T::angle));
};
template <>
struct qy::json::Describe<qy::core::RadialPaint> {
    using T = qy::core::RadialPaint;
    static constexpr auto desc = record<T>("Radial", req("stops", &T::stops));
};
template <>
struct qy::json::Describe<qy::core::Paint> {
    static constexpr std::string_view codes[] = {"solid", "linear", "radial"};
    static constexpr auto desc = tagged<qy::core::Paint>("Paint", "type", codes);
};
