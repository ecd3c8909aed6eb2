#pragma once
// The records of the thirteen annotation object kinds. Plain values with
// public fields in declaration order (also their JSON order); nothing here
// checks or clamps values: the renderer and the geometry bound what they use.
// Defaults are the values reading gives an absent key; fields without such a
// default start at zero.

#include "core/model/color.hpp"
#include "core/model/geom.hpp"
#include "core/model/image_ref.hpp"
#include "core/model/object/enums.hpp"
#include "core/model/style.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qy::core {

// [SECTION] Lines: arrows, pens, highlighters

struct ArrowObj {
    Point start;                   // where start_head sits
    Point end;                     // where end_head sits
    std::optional<Point> control;  // quadratic curve control point; none = straight
    Stroke stroke;
    ArrowHead start_head = ArrowHead::None;
    ArrowHead end_head = ArrowHead::None;
    float head_scale = 3.0f;  // head size as a multiple of the stroke width (below 1 counts as 1)
    LineStyle style = LineStyle::Uniform;

    // The centre line: start and end, or 33 samples of the curve (t = i/32).
    std::vector<Point> polyline() const;

    // Bends the arrow so that its middle passes through `p`, the point where
    // the user holds the middle handle; within 2 px of the chord's midpoint
    // the arrow becomes straight. Changes only `control`.
    void set_mid_handle(Point p);

    bool operator==(const ArrowObj&) const = default;
};

// Number of samples in a curved arrow's centre line.
inline constexpr std::size_t k_arrow_curve_samples = 33;

struct PenObj {
    std::vector<Point> points;
    Stroke stroke;
    bool smooth = true;  // false: drop collinear points before smoothing

    bool operator==(const PenObj&) const = default;
};

struct HighlighterObj {
    HighlightMode mode = HighlightMode::Rectangle;
    std::vector<Point> points;
    Color color;
    float width = 0.0f;  // stroke width of the freehand and line modes

    // The box of the points whatever the mode, NaN coordinates skipped;
    // (0, 0, 0, 0) without points.
    Rect rect() const;

    bool operator==(const HighlighterObj&) const = default;
};

// [SECTION] Framed kinds: shapes, text boxes, callouts

struct ShapeObj {
    ShapeKind shape = ShapeKind::Rectangle;
    Rect rect;
    std::optional<Paint> fill;
    std::optional<Stroke> stroke;
    float corner_radius = 12.0f;  // of the rounded_rectangle shape

    bool operator==(const ShapeObj&) const = default;
};

struct TextObj {
    Rect rect;
    std::string text;
    TextStyle style;
    std::optional<Paint> background;
    std::optional<Stroke> border;
    float padding = 6.0f;
    float corner_radius = 0.0f;
    bool auto_height = true;  // the editor keeps the height fitted to the text

    bool operator==(const TextObj&) const = default;
};

struct CalloutObj {
    CalloutShape shape = CalloutShape::RoundedRectangle;
    Rect rect;                 // the bubble, tails not included
    std::vector<Point> tails;  // tip of each tail
    float tail_width = 0.3f;   // base width as a fraction of the smaller side of rect
    std::string text;
    TextStyle text_style;
    std::optional<Paint> fill;
    std::optional<Stroke> stroke;
    float padding = 6.0f;
    float corner_radius = 12.0f;

    bool operator==(const CalloutObj&) const = default;
};

// [SECTION] Pictures: stamps and placed images

struct BuiltinStamp {
    std::string id;  // a built-in stamp key, or "key:" and a key-cap label
    bool operator==(const BuiltinStamp&) const = default;
};
struct SvgStamp {
    std::string svg;  // a whole SVG document
    bool operator==(const SvgStamp&) const = default;
};
struct ImageStamp {
    ImageRef image;  // shared with every copy
    bool operator==(const ImageStamp&) const = default;
};
struct EmojiStamp {
    std::string text;
    bool operator==(const EmojiStamp&) const = default;
};

// What a stamp shows, in the order Builtin, Svg, Image, Emoji (JSON tag
// "source").
struct StampSource : std::variant<BuiltinStamp, SvgStamp, ImageStamp, EmojiStamp> {
    using Builtin = BuiltinStamp;
    using Svg = SvgStamp;
    using Image = ImageStamp;
    using Emoji = EmojiStamp;
    using variant::variant;

    StampSource() : variant(BuiltinStamp{}) {}
    // Copies, moves and comparison are compiled once (kinds.cpp), not in every
    // file that holds a stamp.
    StampSource(const StampSource&);
    StampSource(StampSource&&) noexcept;
    StampSource& operator=(const StampSource&);
    StampSource& operator=(StampSource&&) noexcept;
    ~StampSource();

    const variant& base() const { return *this; }
    bool operator==(const StampSource& o) const;
};

struct StampObj {
    Rect rect;
    StampSource source;
    std::optional<Color> tint;  // draws every pixel in this colour, keeping its alpha

    bool operator==(const StampObj&) const = default;
};

struct ImageObj {
    Rect rect;
    ImageRef image;
    ImageRole role = ImageRole::Pasted;
    std::optional<Stroke> border;
    float corner_radius = 0.0f;
    bool flip_h = false;
    bool flip_v = false;

    bool operator==(const ImageObj&) const = default;
};

// [SECTION] Step badges

struct StepObj {
    Point center;
    float size = 0.0f;        // side of the square box centred on `center`
    std::uint32_t value = 0;  // 0 is shown as 1
    StepSequence sequence = StepSequence::Numbers;
    StepShape shape = StepShape::Circle;
    Paint fill;
    Color text_color;
    std::optional<Stroke> stroke;
    std::optional<std::string> font_family;  // none draws in "Inter"

    bool operator==(const StepObj&) const = default;
};

// [SECTION] Regions: blur, magnifier, spotlight, simplify

struct GaussianBlur {
    bool operator==(const GaussianBlur&) const = default;
};
struct PixelateBlur {
    bool operator==(const PixelateBlur&) const = default;
};
struct SolidBlur {
    Color color;
    bool operator==(const SolidBlur&) const = default;
};
struct FrostedBlur {
    bool operator==(const FrostedBlur&) const = default;
};

// How a blur region obscures, in the order Gaussian, Pixelate, Solid, Frosted
// (JSON tag "mode").
struct BlurMode : std::variant<GaussianBlur, PixelateBlur, SolidBlur, FrostedBlur> {
    using Gaussian = GaussianBlur;
    using Pixelate = PixelateBlur;
    using Solid = SolidBlur;
    using Frosted = FrostedBlur;
    using variant::variant;

    BlurMode() : variant(GaussianBlur{}) {}

    const variant& base() const { return *this; }
    bool operator==(const BlurMode& o) const { return base() == o.base(); }
};

struct BlurObj {
    Rect rect;
    RegionShape shape = RegionShape::Rectangle;
    BlurMode mode;
    float intensity = 0.0f;  // 0..100 when drawn; unused by the solid mode
    bool smart = false;      // added by Smart Redact; carried, never drawn

    bool operator==(const BlurObj&) const = default;
};

struct MagnifyObj {
    Rect rect;
    RegionShape shape = RegionShape::Rectangle;
    float zoom = 0.0f;  // below 1 counts as 1 when drawn
    std::optional<Stroke> stroke;

    bool operator==(const MagnifyObj&) const = default;
};

struct SpotlightObj {
    Rect rect;  // left untouched; everything outside all spotlights is dimmed
    RegionShape shape = RegionShape::Rectangle;
    Color dim;
    float blur = 0.0f;
    std::optional<Stroke> stroke;

    bool operator==(const SpotlightObj&) const = default;
};

struct SimplifyObj {
    Rect rect;
    SimplifyKind kind = SimplifyKind::TextBar;
    Color color;

    bool operator==(const SimplifyObj&) const = default;
};

}  // namespace qy::core
