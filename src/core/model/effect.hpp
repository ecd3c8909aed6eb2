#pragma once
// Whole-image effects: the twelve Effect variants with their settings, the
// small enumerations and sub-records they carry, the default catalogue and
// effect equality. Effects are applied in list order after the objects.

#include "core/model/color.hpp"
#include "core/model/image_ref.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qy::core {

enum class EdgeStyle : std::uint8_t { Torn, Wave, Sawtooth, Scallop };
enum class ColorFilter : std::uint8_t {
    Grayscale,
    Sepia,
    Invert,
    BlackAndWhite,
    Blueprint,
    Vintage
};
enum class InfoPosition : std::uint8_t { Top, Bottom };
enum class Anchor : std::uint8_t {
    TopLeft,
    Top,
    TopRight,
    Left,
    Center,
    Right,
    BottomLeft,
    Bottom,
    BottomRight,
};
enum class CurlCorner : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };

// EnumCodes<E>::codes[i] is the JSON code of the value with index i.
template <typename E>
struct EnumCodes;

template <>
struct EnumCodes<EdgeStyle> {
    static constexpr std::string_view name = "EdgeStyle";
    static constexpr std::array<std::string_view, 4> codes = {"torn", "wave", "sawtooth",
                                                              "scallop"};
};
template <>
struct EnumCodes<ColorFilter> {
    static constexpr std::string_view name = "ColorFilter";
    static constexpr std::array<std::string_view, 6> codes = {
        "grayscale", "sepia", "invert", "black_and_white", "blueprint", "vintage"};
};
template <>
struct EnumCodes<InfoPosition> {
    static constexpr std::string_view name = "InfoPosition";
    static constexpr std::array<std::string_view, 2> codes = {"top", "bottom"};
};
template <>
struct EnumCodes<Anchor> {
    static constexpr std::string_view name = "Anchor";
    static constexpr std::array<std::string_view, 9> codes = {
        "top_left", "top",         "top_right", "left",        "center",
        "right",    "bottom_left", "bottom",    "bottom_right"};
};
template <>
struct EnumCodes<CurlCorner> {
    static constexpr std::string_view name = "CurlCorner";
    static constexpr std::array<std::string_view, 4> codes = {"top_left", "top_right",
                                                              "bottom_left", "bottom_right"};
};

// The sides an edges or fade effect works on.
struct Sides {
    bool top = false;
    bool right = false;
    bool bottom = false;
    bool left = false;
    bool operator==(const Sides&) const = default;
};

// The items of the capture-information band, shown in this order.
struct CaptureInfoFields {
    bool date_time = false;
    bool application = false;
    bool window_title = false;
    bool url = false;
    bool os = false;
    bool dimensions = false;
    bool user = false;
    bool operator==(const CaptureInfoFields&) const = default;
};

struct WatermarkText {
    std::string text;
    Color color;
    float size = 0.0f;
    bool operator==(const WatermarkText&) const = default;
};
// The picture compares by identity (same id, same shared pixels).
struct WatermarkImage {
    ImageRef image;
    float scale = 0.0f;
    bool operator==(const WatermarkImage&) const = default;
};

// What a watermark draws: a text or a picture (JSON tag "kind").
struct WatermarkSource : std::variant<WatermarkText, WatermarkImage> {
    using Text = WatermarkText;
    using Image = WatermarkImage;
    using variant::variant;
    WatermarkSource() : variant(WatermarkText{}) {}
    // Copies, moves and comparison are compiled once (effect.cpp), not in every
    // file that holds a watermark.
    WatermarkSource(const WatermarkSource&);
    WatermarkSource(WatermarkSource&&) noexcept;
    WatermarkSource& operator=(const WatermarkSource&);
    WatermarkSource& operator=(WatermarkSource&&) noexcept;
    ~WatermarkSource();

    const variant& base() const { return *this; }
    // Numbers compare as numbers (NaN unequal to itself, -0 equal to 0).
    bool eq(const WatermarkSource& o) const;
    bool operator==(const WatermarkSource& o) const { return eq(o); }
};

// The settings of each effect variant.
struct EffectBorder {
    Color color;
    float width = 0.0f;
    bool operator==(const EffectBorder&) const = default;
};
struct EffectShadow {
    Color color;
    float opacity = 0.0f;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    float blur = 0.0f;
    bool operator==(const EffectShadow&) const = default;
};
struct EffectEdges {
    EdgeStyle style = EdgeStyle::Torn;
    Sides sides;
    float size = 0.0f;
    std::uint32_t seed = 0;
    bool operator==(const EffectEdges&) const = default;
};
struct EffectPerspective {
    float rotation = 0.0f;
    float tilt = 0.0f;
    bool operator==(const EffectPerspective&) const = default;
};
struct EffectReflection {
    float size = 0.0f;
    float opacity = 0.0f;
    float gap = 0.0f;
    bool operator==(const EffectReflection&) const = default;
};
struct EffectFilter {
    ColorFilter filter = ColorFilter::Grayscale;
    bool operator==(const EffectFilter&) const = default;
};
struct EffectColorAdjust {
    float brightness = 0.0f;
    float contrast = 0.0f;
    float saturation = 0.0f;
    float hue = 0.0f;
    bool operator==(const EffectColorAdjust&) const = default;
};
struct EffectFade {
    Sides sides;
    float size = 0.0f;
    bool operator==(const EffectFade&) const = default;
};
struct EffectCaptureInfo {
    CaptureInfoFields fields;
    InfoPosition position = InfoPosition::Top;
    Color background;
    Color text_color;
    float font_size = 0.0f;
    bool operator==(const EffectCaptureInfo&) const = default;
};
struct EffectWatermark {
    WatermarkSource source;
    Anchor anchor = Anchor::TopLeft;
    float opacity = 0.0f;
    bool underlay = false;
    bool tiled = false;
    bool operator==(const EffectWatermark&) const = default;
};
struct EffectPageCurl {
    CurlCorner corner = CurlCorner::TopLeft;
    float size = 0.0f;
    bool operator==(const EffectPageCurl&) const = default;
};
struct EffectRoundCorners {
    float radius = 0.0f;
    bool operator==(const EffectRoundCorners&) const = default;
};

using EffectVariant =
    std::variant<EffectBorder, EffectShadow, EffectEdges, EffectPerspective, EffectReflection,
                 EffectFilter, EffectColorAdjust, EffectFade, EffectCaptureInfo, EffectWatermark,
                 EffectPageCurl, EffectRoundCorners>;

// One whole-image effect; the variant index is its position in the list of
// variants, and tags[index] its JSON tag (key "effect").
struct Effect : EffectVariant {
    using Border = EffectBorder;
    using Shadow = EffectShadow;
    using Edges = EffectEdges;
    using Perspective = EffectPerspective;
    using Reflection = EffectReflection;
    using Filter = EffectFilter;
    using ColorAdjust = EffectColorAdjust;
    using Fade = EffectFade;
    using CaptureInfo = EffectCaptureInfo;
    using Watermark = EffectWatermark;
    using PageCurl = EffectPageCurl;
    using RoundCorners = EffectRoundCorners;
    using variant::variant;
    Effect() : variant(EffectBorder{}) {}
    // Copies, moves and comparison are compiled once (effect.cpp), not in every
    // file that holds an effect.
    Effect(const Effect&);
    Effect(Effect&&) noexcept;
    Effect& operator=(const Effect&);
    Effect& operator=(Effect&&) noexcept;
    ~Effect();

    static constexpr std::array<std::string_view, 12> tags = {
        "border",       "shadow", "edges",        "perspective", "reflection", "filter",
        "color_adjust", "fade",   "capture_info", "watermark",   "page_curl",  "round_corners"};

    // A fresh list of one effect of each variant, in index order, holding the
    // catalogue's default values.
    static std::vector<Effect> defaults();

    std::string_view tag() const { return tags[index()]; }

    const variant& base() const { return *this; }
    // Same variant and every field equal; a NaN anywhere makes the effect
    // unequal to everything, itself included.
    bool operator==(const Effect& o) const;
};

}  // namespace qy::core
