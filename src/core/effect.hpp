#pragma once
// Whole-image effects: the twelve Effect variants with their settings, the
// small enumerations and sub-records they carry, the default catalogue and
// effect equality. Effects are applied in list order after the objects.

#include "core/color.hpp"
#include "core/image_ref.hpp"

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

// What a watermark draws: a text or a picture.
struct WatermarkSource {
    struct Text {
        std::string text;
        Color color;
        float size = 0.0f;
        bool operator==(const Text&) const = default;
    };
    // The picture compares by identity (same id, same shared pixels).
    struct Image {
        ImageRef image;
        float scale = 1.0f;
        bool operator==(const Image&) const = default;
    };
    std::variant<Text, Image> value;

    // Numbers compare as numbers (NaN unequal to itself, -0 equal to 0).
    bool eq(const WatermarkSource& o) const { return value == o.value; }
    bool operator==(const WatermarkSource& o) const { return eq(o); }
};

struct Effect {
    struct Border {
        Color color;
        float width = 0.0f;
        bool operator==(const Border&) const = default;
    };
    struct Shadow {
        Color color;
        float opacity = 0.0f;
        float offset_x = 0.0f;
        float offset_y = 0.0f;
        float blur = 0.0f;
        bool operator==(const Shadow&) const = default;
    };
    struct Edges {
        EdgeStyle style = EdgeStyle::Torn;
        Sides sides;
        float size = 0.0f;
        std::uint32_t seed = 0;
        bool operator==(const Edges&) const = default;
    };
    struct Perspective {
        float rotation = 0.0f;
        float tilt = 0.0f;
        bool operator==(const Perspective&) const = default;
    };
    struct Reflection {
        float size = 0.0f;
        float opacity = 0.0f;
        float gap = 0.0f;
        bool operator==(const Reflection&) const = default;
    };
    struct Filter {
        ColorFilter filter = ColorFilter::Grayscale;
        bool operator==(const Filter&) const = default;
    };
    struct ColorAdjust {
        float brightness = 0.0f;
        float contrast = 0.0f;
        float saturation = 0.0f;
        float hue = 0.0f;
        bool operator==(const ColorAdjust&) const = default;
    };
    struct Fade {
        Sides sides;
        float size = 0.0f;
        bool operator==(const Fade&) const = default;
    };
    struct CaptureInfo {
        CaptureInfoFields fields;
        InfoPosition position = InfoPosition::Bottom;
        Color background;
        Color text_color;
        float font_size = 0.0f;
        bool operator==(const CaptureInfo&) const = default;
    };
    struct Watermark {
        WatermarkSource source;
        Anchor anchor = Anchor::Center;
        float opacity = 0.0f;
        bool underlay = false;
        bool tiled = false;
        bool operator==(const Watermark&) const = default;
    };
    struct PageCurl {
        CurlCorner corner = CurlCorner::BottomRight;
        float size = 0.0f;
        bool operator==(const PageCurl&) const = default;
    };
    struct RoundCorners {
        float radius = 0.0f;
        bool operator==(const RoundCorners&) const = default;
    };

    // In declaration order: the index is the variant's position.
    using Kind = std::variant<Border, Shadow, Edges, Perspective, Reflection, Filter, ColorAdjust,
                              Fade, CaptureInfo, Watermark, PageCurl, RoundCorners>;
    Kind kind;

    // The variants' JSON tags, in index order.
    static constexpr std::array<std::string_view, 12> tags = {
        "border",       "shadow", "edges",        "perspective", "reflection", "filter",
        "color_adjust", "fade",   "capture_info", "watermark",   "page_curl",  "round_corners"};

    // A fresh list of one effect of each variant, in index order, holding the
    // catalogue's default values.
    static std::vector<Effect> defaults();

    std::size_t index() const { return kind.index(); }
    std::string_view tag() const { return tags[kind.index()]; }

    // Same variant and every field equal; a NaN anywhere makes the effect
    // unequal to everything, itself included.
    bool operator==(const Effect& o) const { return kind == o.kind; }
};

}  // namespace qy::core
