/*
 * Builds the objects the drawing tools start from and restyles existing ones. default_proto is the
 * root: generate_quick_styles copies its prototype once per colour, recolours each copy through
 * set_primary_color, then has add_named_styles append fixed variants of the unchanged prototype.
 * default_quick_styles runs that for each tool with a prototype, using the first built-in theme.
 * apply_style instead carries the look of one object over to another. Work that depends on the
 * kind of object goes through std::visit, and lookups by tool read the catalogue table. No mutable
 * state is shared between calls.
 */
#include "core/model/tools.hpp"

#include "core/model/tool_catalogue.hpp"

#include <type_traits>

namespace qy::core {

// [SECTION] Catalogue
// [SECTION] Prototypes
// [SECTION] Style application
// [SECTION] Primary colour
// [SECTION] Quick styles and themes

namespace {

// Equal to the first Basic theme colour, so the first default quick style of a red prototype keeps
// the prototype's colour.
constexpr Color k_red{0xEF, 0x3B, 0x2D, 255};
constexpr Color k_white{255, 255, 255, 255};
constexpr Color k_black{0, 0, 0, 255};
constexpr Color k_charcoal{0x2B, 0x2B, 0x2B, 255};

Stroke solid_stroke(Color c, float width) { return Stroke{c, width, DashStyle::Solid}; }

// Italic, underline and strikethrough keep FontSpec's default of false. Passing nullopt as
// `outline` leaves the glyphs without one.
TextStyle text_style(float size, Weight weight, Color color, HAlign align, VAlign valign,
                     std::optional<Stroke> outline) {
    TextStyle s;
    s.font.family = "Inter";
    s.font.size = size;
    s.font.bold = weight == Weight::Bold;
    s.color = color;
    s.align = align;
    s.valign = valign;
    s.outline = outline;
    s.line_spacing = 1.0f;
    return s;
}

// Sets the colour a paint shows: a solid paint's colour or a gradient's
// first stop (nothing for a gradient without stops).
void set_paint_color(Paint& paint, Color color) {
    // Any alternative other than SolidPaint must have a `stops` list, or the second branch does
    // not compile. The emptiness check has to come first because front() on an empty vector is
    // undefined.
    std::visit(
        [&](auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, SolidPaint>)
                p.color = color;
            else if (!p.stops.empty())
                p.stops.front().color = color;
        },
        static_cast<Paint::variant&>(paint));
}

// Black text on light colours, white on dark ones (BT.709 luma).
Color contrast_text(Color c) {
    // The weights add up to 1, so l runs from 0 to 1; alpha plays no part. The red EF3B2D gives
    // about 0.38 and so white text, the yellow FFE12B about 0.86 and so black.
    const float l = ((static_cast<float>(c.r) * 0.2126f + static_cast<float>(c.g) * 0.7152f) +
                     static_cast<float>(c.b) * 0.0722f) /
                    255.0f;
    return l > 0.6f ? k_black : k_white;
}

// Makes each envelope call below say in words whether its prototype casts a shadow.
enum class DefaultShadow : std::uint8_t { None, Standard };

// Wraps a kind record in an Object. Fields not set here, opacity among them, keep Object's
// defaults, and so does the shadow for DefaultShadow::None.
Object envelope(ObjectKind kind, DefaultShadow shadow) {
    Object o;
    o.kind = std::move(kind);
    if (shadow == DefaultShadow::Standard) o.shadow = tools::standard_shadow();
    return o;
}

}  // namespace

namespace tools {

// [SECTION] Catalogue

std::string_view code(Tool tool) { return entry(tool).code; }
std::string_view label(Tool tool) { return entry(tool).label; }

// Compares exactly, case included: "arrow" finds Tool::Arrow, "Arrow" finds nothing. The index can
// be cast to a Tool because the catalogue asserts at compile time that its rows are in tool order.
std::optional<Tool> from_code(std::string_view c) {
    for (std::size_t i = 0; i < k_tool_count; ++i)
        if (k_catalogue[i].code == c) return static_cast<Tool>(i);
    return std::nullopt;
}

// Black at alpha 110 of 255, about 43 %, shifted 3 right and 3 down with a blur of 6.
Shadow standard_shadow() { return Shadow{Color{0, 0, 0, 110}, 3.0f, 3.0f, 6.0f}; }

// [SECTION] Prototypes

std::optional<Object> default_proto(Tool tool) {
    // Starting extents for the prototypes that need no special size. apply_style does not copy
    // rectangles, so these numbers never reach an object that is merely restyled.
    const Rect box{0, 0, 120, 60};
    // Each tool is listed and there is no default label, so a compiler that warns about unhandled
    // enumerators can point at a newly added one. The tools that return an object here are the
    // ones marked draws_annotation in the catalogue; keep both in step.
    switch (tool) {
        case Tool::Arrow: {
            ArrowObj a;
            a.start = {0, 0};
            a.end = {120, 0};
            a.stroke = solid_stroke(k_red, 8);
            a.start_head = ArrowHead::None;
            a.end_head = ArrowHead::Arrow;
            a.head_scale = 2.4f;
            a.style = LineStyle::Tapered;
            return envelope(a, DefaultShadow::Standard);
        }
        // A line is an ArrowObj without heads. Lines and arrows therefore count as the same kind
        // in apply_style, and a line given an arrow's style takes over its heads too.
        case Tool::Line: {
            ArrowObj a;
            a.start = {0, 0};
            a.end = {120, 0};
            a.stroke = solid_stroke(k_red, 4);
            a.start_head = ArrowHead::None;
            a.end_head = ArrowHead::None;
            a.head_scale = 3.0f;
            a.style = LineStyle::Uniform;
            return envelope(a, DefaultShadow::None);
        }
        case Tool::Text: {
            TextObj t;
            t.rect = box;
            // Red glyphs over a white outline. set_primary_color changes only the glyph colour, so
            // the outline stays white in the generated colour styles.
            t.style = text_style(28, Weight::Bold, k_red, HAlign::Left, VAlign::Top,
                                 solid_stroke(k_white, 2));
            t.padding = 6;
            t.corner_radius = 0;
            t.auto_height = true;
            return envelope(t, DefaultShadow::None);
        }
        case Tool::Callout: {
            CalloutObj c;
            c.shape = CalloutShape::RoundedRectangle;
            c.rect = box;
            c.tail_width = 0.3f;
            // White is also what contrast_text picks for this red, so recolouring the prototype
            // with k_red leaves it looking the same.
            c.text_style = text_style(22, Weight::Regular, k_white, HAlign::Center, VAlign::Middle,
                                      std::nullopt);
            c.fill = Paint(SolidPaint{k_red});
            c.padding = 10;
            c.corner_radius = 12;
            return envelope(c, DefaultShadow::Standard);
        }
        case Tool::Shape: {
            ShapeObj s;
            s.shape = ShapeKind::RoundedRectangle;
            s.rect = box;
            s.stroke = solid_stroke(k_red, 6);
            s.corner_radius = 10;
            return envelope(s, DefaultShadow::None);
        }
        case Tool::Stamp: {
            StampObj s;
            s.rect = {0, 0, 64, 64};
            s.source = BuiltinStamp{"check"};
            return envelope(s, DefaultShadow::None);
        }
        case Tool::Blur: {
            BlurObj b;
            b.rect = box;
            b.shape = RegionShape::Rectangle;
            b.mode = PixelateBlur{};
            b.intensity = 35;
            b.smart = false;
            return envelope(b, DefaultShadow::None);
        }
        case Tool::Simplify: {
            SimplifyObj s;
            s.rect = box;
            s.kind = SimplifyKind::TextBar;
            s.color = Color{0xC7, 0xCD, 0xD6, 255};
            return envelope(s, DefaultShadow::None);
        }
        case Tool::Step: {
            StepObj s;
            s.center = {20, 20};
            s.size = 40;
            s.value = 1;
            s.sequence = StepSequence::Numbers;
            s.shape = StepShape::Circle;
            s.fill = SolidPaint{k_red};
            s.text_color = k_white;
            s.stroke = solid_stroke(k_white, 2);
            return envelope(s, DefaultShadow::Standard);
        }
        case Tool::Magnify: {
            MagnifyObj m;
            m.rect = {0, 0, 120, 120};
            m.shape = RegionShape::Ellipse;
            m.zoom = 2.0f;
            m.stroke = solid_stroke(k_charcoal, 3);
            return envelope(m, DefaultShadow::None);
        }
        case Tool::Spotlight: {
            SpotlightObj s;
            s.rect = box;
            s.shape = RegionShape::RoundedRectangle;
            s.dim = Color{0, 0, 0, 130};
            s.blur = 0;
            return envelope(s, DefaultShadow::None);
        }
        case Tool::Pen: {
            PenObj p;
            p.stroke = solid_stroke(k_red, 5);
            p.smooth = true;
            return envelope(p, DefaultShadow::None);
        }
        case Tool::Highlighter: {
            HighlighterObj h;
            h.mode = HighlightMode::Rectangle;
            // The alpha of 200 survives recolouring: set_primary_color replaces only the red,
            // green and blue of a highlighter.
            h.color = Color{0xFF, 0xE1, 0x2B, 200};
            h.width = 24;
            return envelope(h, DefaultShadow::None);
        }
        // Tools without a prototype. generate_quick_styles returns an empty list for them and
        // default_quick_styles gives them no entry.
        case Tool::Pointer:
        case Tool::Fill:
        case Tool::Move:
        case Tool::Selection:
        case Tool::MagicWand:
        case Tool::Crop:
        case Tool::CutOut:
        case Tool::Eraser:
        case Tool::GrabText:
        case Tool::EditText:
            return std::nullopt;
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an arbitrary
    // number.
    return std::nullopt;
}

// [SECTION] Style application

namespace {

// Copies the look fields of one kind record; geometry and content stay.
struct CopyLook {
    // Refers to the caller's style object, so a CopyLook must not outlive it; apply_style uses it
    // only within a single visit.
    const ObjectKind& style;

    // Instantiated once for each kind. Being `if constexpr`, the chain compiles just the matching
    // branch, which lets each branch name fields that other kinds lack.
    template <class K>
    void operator()(K& target) const {
        // Throws std::bad_variant_access when the style holds another kind than the target, which
        // is why apply_style compares the indices first.
        const K& s = std::get<K>(style);
        if constexpr (std::is_same_v<K, ArrowObj>) {
            target.stroke = s.stroke;
            target.start_head = s.start_head;
            target.end_head = s.end_head;
            target.head_scale = s.head_scale;
            target.style = s.style;
        } else if constexpr (std::is_same_v<K, ShapeObj>) {
            target.shape = s.shape;
            target.fill = s.fill;
            target.stroke = s.stroke;
            target.corner_radius = s.corner_radius;
        } else if constexpr (std::is_same_v<K, TextObj>) {
            // The rectangle and auto_height are left alone, so a restyled text keeps its place and
            // its way of sizing.
            target.style = s.style;
            target.background = s.background;
            target.border = s.border;
            target.padding = s.padding;
            target.corner_radius = s.corner_radius;
        } else if constexpr (std::is_same_v<K, CalloutObj>) {
            target.shape = s.shape;
            target.text_style = s.text_style;
            target.fill = s.fill;
            target.stroke = s.stroke;
            target.tail_width = s.tail_width;
            target.padding = s.padding;
            target.corner_radius = s.corner_radius;
        } else if constexpr (std::is_same_v<K, StampObj>) {
            // The source counts as part of the look: restyling a stamp replaces what it shows, not
            // just its tint.
            target.source = s.source;
            target.tint = s.tint;
        } else if constexpr (std::is_same_v<K, ImageObj>) {
            // An image has no look of its own to take.
        } else if constexpr (std::is_same_v<K, PenObj>) {
            target.stroke = s.stroke;
            target.smooth = s.smooth;
        } else if constexpr (std::is_same_v<K, HighlighterObj>) {
            // The mode is not copied, so a highlighter keeps its own mode when it takes another's
            // colour and width.
            target.color = s.color;
            target.width = s.width;
        } else if constexpr (std::is_same_v<K, StepObj>) {
            // The value is left out so a restyled step keeps its number, while the sequence, which
            // is copied, can change from numbers to letters.
            target.size = s.size;
            target.sequence = s.sequence;
            target.shape = s.shape;
            target.fill = s.fill;
            target.text_color = s.text_color;
            target.stroke = s.stroke;
            target.font_family = s.font_family;
        } else if constexpr (std::is_same_v<K, BlurObj>) {
            // `smart` is not copied; the target keeps its own setting.
            target.shape = s.shape;
            target.mode = s.mode;
            target.intensity = s.intensity;
        } else if constexpr (std::is_same_v<K, MagnifyObj>) {
            target.shape = s.shape;
            target.zoom = s.zoom;
            target.stroke = s.stroke;
        } else if constexpr (std::is_same_v<K, SpotlightObj>) {
            target.shape = s.shape;
            target.dim = s.dim;
            target.blur = s.blur;
            target.stroke = s.stroke;
        } else if constexpr (std::is_same_v<K, SimplifyObj>) {
            target.kind = s.kind;
            target.color = s.color;
        } else {
            // The condition depends on K, so it fires only when a kind without a branch is
            // instantiated. A plain `false` could be rejected even with each kind covered.
            static_assert(!sizeof(K), "every kind must say what its look is");
        }
    }
};

}  // namespace

// Opacity and shadow belong to the object rather than its kind, so they carry over even between
// different kinds: an arrow's style gives a text its shadow and opacity and nothing else. The
// index check must precede the visit, since CopyLook throws on unequal kinds.
void apply_style(Object& target, const Object& style) {
    target.opacity = style.opacity;
    target.shadow = style.shadow;
    if (target.kind.index() != style.kind.index()) return;
    std::visit(CopyLook{style.kind}, static_cast<ObjectKindVariant&>(target.kind));
}

// [SECTION] Primary colour

void set_primary_color(ObjectKind& kind, Color color) {
    // Each kind decides which of its colours is the primary one. Apart from the highlighter, the
    // new colour's alpha is taken along with its other channels.
    std::visit(
        [&](auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, ArrowObj> || std::is_same_v<K, PenObj>) {
                k.stroke.color = color;
            } else if constexpr (std::is_same_v<K, ShapeObj>) {
                // The outline takes precedence: a shape with both stroke and fill keeps its fill,
                // and only one without a stroke has its fill recoloured. With neither, nothing
                // changes.
                if (k.stroke)
                    k.stroke->color = color;
                else if (k.fill)
                    set_paint_color(*k.fill, color);
            } else if constexpr (std::is_same_v<K, TextObj>) {
                k.style.color = color;
            } else if constexpr (std::is_same_v<K, CalloutObj>) {
                // With a fill, the colour goes there and the text turns black or white to stay
                // readable: FFE12B gives black text. A stroke keeps its colour in this case.
                // Without a fill, text and stroke both take the colour.
                if (k.fill) {
                    set_paint_color(*k.fill, color);
                    k.text_style.color = contrast_text(color);
                } else {
                    k.text_style.color = color;
                    if (k.stroke) k.stroke->color = color;
                }
            } else if constexpr (std::is_same_v<K, StampObj>) {
                k.tint = color;
            } else if constexpr (std::is_same_v<K, HighlighterObj>) {
                // Keeps the current alpha, so an opaque palette colour does not make the
                // highlighter opaque: FFE12B at 255 applied to the prototype stays at 200.
                k.color = Color{color.r, color.g, color.b, k.color.a};
            } else if constexpr (std::is_same_v<K, StepObj>) {
                // A step's fill is not optional, unlike that of a shape or callout, so there is no
                // other case to handle.
                set_paint_color(k.fill, color);
                k.text_color = contrast_text(color);
            } else if constexpr (std::is_same_v<K, MagnifyObj> || std::is_same_v<K, SpotlightObj>) {
                // Without a stroke there is nothing to colour, and the object stays as it is.
                if (k.stroke) k.stroke->color = color;
            } else if constexpr (std::is_same_v<K, SimplifyObj>) {
                k.color = color;
            } else {
                // Images and blur regions have no colour of their own.
                static_assert(std::is_same_v<K, ImageObj> || std::is_same_v<K, BlurObj>);
            }
        },
        static_cast<ObjectKindVariant&>(kind));
}

// [SECTION] Quick styles and themes

namespace {

QuickStyle named(std::string name, const Object& proto) {
    return QuickStyle{std::move(name), proto};
}

// Lets `change` edit a copy, so `proto` can serve for the next style. K must be the kind `proto`
// holds; std::get throws otherwise.
template <class K, class F>
QuickStyle named_with(std::string name, const Object& proto, F&& change) {
    QuickStyle q = named(std::move(name), proto);
    change(std::get<K>(q.proto.kind));
    return q;
}

// Appends to `out` without touching what is already there. `p` is the prototype before any
// recolouring, so variants that do not use `c`, such as Box or Letters, keep the prototype's own
// colours.
void add_named_styles(Tool tool, const Object& p, Color c, std::vector<QuickStyle>& out) {
    // The given colour with its alpha replaced by 220, about 86 %, for the filled shapes.
    const Color c220{c.r, c.g, c.b, 220};
    // Sets what differs between the arrow variants; head scale and dash pattern come from the
    // prototype. Capturing by reference is fine because the inner lambda runs before named_with
    // returns.
    auto arrow = [&](const char* name, float width, ArrowHead start, ArrowHead end,
                     LineStyle style) {
        out.push_back(named_with<ArrowObj>(name, p, [&](ArrowObj& a) {
            a.stroke.width = width;
            a.start_head = start;
            a.end_head = end;
            a.style = style;
            a.stroke.color = c;
        }));
    };
    switch (tool) {
        case Tool::Arrow:
            arrow("Classic", 5, ArrowHead::None, ArrowHead::Arrow, LineStyle::Uniform);
            arrow("Double", 5, ArrowHead::Arrow, ArrowHead::Arrow, LineStyle::Uniform);
            arrow("Curved", 8, ArrowHead::None, ArrowHead::Swept, LineStyle::Tapered);
            // Must directly follow the Curved line, as it edits the last style added. The
            // prototype runs from (0, 0) to (120, 0), so the handle lies at its middle, 25 off the
            // straight line. apply_style does not copy this bend.
            std::get<ArrowObj>(out.back().proto.kind).set_mid_handle(Point{60, -25});
            arrow("Sketch", 8, ArrowHead::None, ArrowHead::Open, LineStyle::Sketch);
            arrow("Pointer", 5, ArrowHead::Circle, ArrowHead::Arrow, LineStyle::Uniform);
            break;
        case Tool::Text:
            // Turns the prototype around: the colour moves from the glyphs to the background, and
            // the text becomes plain white without its outline.
            out.push_back(named_with<TextObj>("Label", p, [&](TextObj& t) {
                t.style.font.bold = false;
                t.style.color = k_white;
                t.style.outline.reset();
                t.background = Paint(SolidPaint{c});
                t.corner_radius = 6;
            }));
            break;
        case Tool::Callout:
            out.push_back(named_with<CalloutObj>(
                "Box", p, [](CalloutObj& o) { o.shape = CalloutShape::Rectangle; }));
            out.push_back(named_with<CalloutObj>(
                "Oval", p, [](CalloutObj& o) { o.shape = CalloutShape::Ellipse; }));
            // The fill is white here, so the colour goes into the stroke instead.
            out.push_back(named_with<CalloutObj>("Cloud", p, [&](CalloutObj& o) {
                o.shape = CalloutShape::Cloud;
                o.fill = Paint(SolidPaint{k_white});
                o.text_style.color = k_charcoal;
                o.stroke = solid_stroke(c, 3);
            }));
            out.push_back(named_with<CalloutObj>(
                "Pill", p, [](CalloutObj& o) { o.shape = CalloutShape::Pill; }));
            // Removing the fill also decides how a later set_primary_color acts: it then colours
            // text and stroke alike, as done here.
            out.push_back(named_with<CalloutObj>("Underline", p, [&](CalloutObj& o) {
                o.shape = CalloutShape::Underline;
                o.fill.reset();
                o.stroke = solid_stroke(c, 3);
                o.text_style.color = c;
            }));
            break;
        case Tool::Shape:
            // The stroke is optional in ShapeObj, hence the check, although the prototype has one.
            out.push_back(named_with<ShapeObj>("Frame", p, [&](ShapeObj& s) {
                s.shape = ShapeKind::Rectangle;
                if (s.stroke) s.stroke->color = c;
            }));
            out.push_back(named_with<ShapeObj>("Circle", p, [&](ShapeObj& s) {
                s.shape = ShapeKind::Ellipse;
                if (s.stroke) s.stroke->color = c;
            }));
            // With the stroke gone, a later set_primary_color recolours the fill.
            out.push_back(named_with<ShapeObj>("Filled", p, [&](ShapeObj& s) {
                s.shape = ShapeKind::RoundedRectangle;
                s.fill = Paint(SolidPaint{c220});
                s.stroke.reset();
            }));
            out.push_back(named_with<ShapeObj>("Star", p, [&](ShapeObj& s) {
                s.shape = ShapeKind::Star;
                s.fill = Paint(SolidPaint{c220});
                s.stroke.reset();
            }));
            break;
        case Tool::Blur:
            // The blur variants replace only the mode; the region shape and the intensity of 35
            // come from the prototype.
            out.push_back(
                named_with<BlurObj>("Blur", p, [](BlurObj& b) { b.mode = GaussianBlur{}; }));
            out.push_back(
                named_with<BlurObj>("Frosted", p, [](BlurObj& b) { b.mode = FrostedBlur{}; }));
            out.push_back(
                named_with<BlurObj>("Redact", p, [](BlurObj& b) { b.mode = SolidBlur{k_black}; }));
            break;
        case Tool::Simplify:
            out.push_back(named_with<SimplifyObj>(
                "Block", p, [](SimplifyObj& s) { s.kind = SimplifyKind::Block; }));
            out.push_back(named_with<SimplifyObj>(
                "Outline", p, [](SimplifyObj& s) { s.kind = SimplifyKind::Outline; }));
            out.push_back(named_with<SimplifyObj>(
                "Circle", p, [](SimplifyObj& s) { s.kind = SimplifyKind::Circle; }));
            break;
        case Tool::Step:
            out.push_back(
                named_with<StepObj>("Square", p, [](StepObj& s) { s.shape = StepShape::Square; }));
            out.push_back(named_with<StepObj>(
                "Letters", p, [](StepObj& s) { s.sequence = StepSequence::UpperLetters; }));
            out.push_back(
                named_with<StepObj>("Pin", p, [](StepObj& s) { s.shape = StepShape::Pin; }));
            break;
        // These add no named styles. Those with a prototype, such as Line and Pen, still get one
        // style per colour.
        case Tool::Pointer:
        case Tool::Line:
        case Tool::Stamp:
        case Tool::Fill:
        case Tool::Move:
        case Tool::Selection:
        case Tool::MagicWand:
        case Tool::Magnify:
        case Tool::Spotlight:
        case Tool::Pen:
        case Tool::Highlighter:
        case Tool::Crop:
        case Tool::CutOut:
        case Tool::Eraser:
        case Tool::GrabText:
        case Tool::EditText:
            break;
    }
}

}  // namespace

// Colour styles come first, in the order of `colors`, then the named ones. Six colours for the
// arrow tool give "Arrow 1" to "Arrow 6" followed by its five named styles, eleven in all.
std::vector<QuickStyle> generate_quick_styles(Tool tool, const std::vector<Color>& colors) {
    const std::optional<Object> proto = default_proto(tool);
    if (!proto) return {};
    std::vector<QuickStyle> out;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        QuickStyle q{fmt::format("{} {}", label(tool), i + 1), *proto};
        set_primary_color(q.proto.kind, colors[i]);
        out.push_back(std::move(q));
    }
    // Without colours only the named styles remain, drawn in k_red; the check also keeps front()
    // off an empty vector.
    add_named_styles(tool, *proto, colors.empty() ? k_red : colors.front(), out);
    return out;
}

QuickStyleMap default_quick_styles() {
    // Copied because builtin() returns a temporary, which is gone after this statement; a
    // reference into it would dangle.
    const std::vector<Color> basic = Theme::builtin().front().colors;
    QuickStyleMap map;
    for (std::size_t i = 0; i < k_tool_count; ++i) {
        const Tool tool = static_cast<Tool>(i);
        // A tool without a prototype gets no key at all, rather than an empty list, so a lookup
        // has to allow for a missing entry.
        if (default_proto(tool)) map.emplace(tool, generate_quick_styles(tool, basic));
    }
    return map;
}

}  // namespace tools

std::vector<Theme> Theme::builtin() {
    // Splits 0xRRGGBB into an opaque colour. Each cast keeps the low 8 bits: 0xEF3B2D shifted by 8
    // is 0xEF3B, which leaves 0x3B for green.
    auto hex = [](std::uint32_t v) {
        return Color{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                     static_cast<std::uint8_t>(v), 255};
    };
    // The order matters: default_quick_styles takes the first theme's colours, and the first
    // colour of that theme also tints the named styles.
    return {
        {"Basic",
         {hex(0xEF3B2D), hex(0xFFE12B), hex(0x1F7AEB), hex(0x2EB84F), hex(0x2B2B2B),
          hex(0xFFFFFF)}},
        {"Ocean",
         {hex(0x005F73), hex(0x0A9396), hex(0x94D2BD), hex(0xEE9B00), hex(0x001A2C),
          hex(0xFFFFFF)}},
        {"Sunset",
         {hex(0xF94144), hex(0xF3722C), hex(0xF8961E), hex(0x90BE6D), hex(0x277DA1),
          hex(0xFFFFFF)}},
        {"Monochrome",
         {hex(0x111111), hex(0x555555), hex(0x999999), hex(0xCCCCCC), hex(0x000000),
          hex(0xFFFFFF)}},
    };
}

}  // namespace qy::core
