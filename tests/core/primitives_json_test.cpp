// The JSON forms of points, rectangles, colours, paints, strokes, shadows,
// text styles and shared images, read and written through the record engine.

#include "core/model/color.hpp"
#include "core/model/geom.hpp"
#include "core/model/image_ref.hpp"
#include "core/json/json.hpp"
#include "core/model/style.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using namespace qy::core;
using qy::json::Form;
using qy::json::from_json;
using qy::json::to_json;

// A holder read as the body of a tagged value, where the engine accepts the
// relaxed forms annotation objects allow (tag indices, {"name": {}}).
struct Holder {
    Paint paint;
    // These defaults differ from what the relaxed-form test reads (dash_dot, arrow, right), so a
    // key that was silently ignored would leave solid, none or left behind and fail the
    // comparison.
    DashStyle dash = DashStyle::Solid;
    ArrowHead head = ArrowHead::None;
    HAlign align = HAlign::Left;
};
struct Wrapped {
    Holder holder;
};
using Envelope = std::variant<Holder>;

}  // namespace

// The unnamed namespace is closed before this point and reopened after it because a specialisation
// of qy::json::Describe cannot be declared inside it. It also has to appear before the first
// from_json<Envelope> below, which would otherwise instantiate the unspecialised template.
template <>
struct qy::json::Describe<Holder> {
    static constexpr auto desc =
        record<Holder>("Holder", def("paint", &Holder::paint), def("dash", &Holder::dash),
                       def("head", &Holder::head), def("align", &Holder::align));
};
template <>
struct qy::json::Describe<Envelope> {
    // One code for the one alternative of Envelope. A further alternative would need its own code
    // here, in the order of the variant.
    static constexpr std::string_view codes[] = {"holder"};
    static constexpr auto desc = tagged<Envelope>("Envelope", "type", codes);
};

namespace {

// The message without its " at line L column C" suffix.
template <class T>
std::string error_of(std::string_view text) {
    // A successful read returns a marker text instead of touching the error, so a case that
    // unexpectedly parses fails its comparison with a readable value.
    auto r = from_json<T>(text);
    if (r) return "(read fine)";
    std::string m = r.error().to_string();
    const auto at = m.rfind(" at line ");
    return at == std::string::npos ? m : m.substr(0, at);
}

// Writes the value in both layouts and reads each text back, so T needs an equality operator. A
// mismatch prints the JSON that caused it.
template <class T>
void expect_round_trip(const T& v) {
    const std::string pretty = to_json(v);
    const std::string compact = to_json(v, Form::Compact);
    EXPECT_EQ(QY_MUST(from_json<T>(pretty)), v) << pretty;
    EXPECT_EQ(QY_MUST(from_json<T>(compact)), v) << compact;
}

TEST(PrimitivesJson, PointAndRect) {
    // Whole numbers keep a decimal part, so 3 is written as 3.0. Further down, 0.1f comes out as
    // 0.1 and not as the longer decimal expansion of the nearest float.
    EXPECT_EQ(to_json(Point{3, 4}, Form::Compact), R"({"x":3.0,"y":4.0})");
    EXPECT_EQ(to_json(Rect{1, 2, 0.1f, -4}, Form::Compact),
              R"({"x":1.0,"y":2.0,"w":0.1,"h":-4.0})");
    // Records also read from an array, where position replaces the key: the first element is x and
    // the second is y.
    EXPECT_EQ(QY_MUST(from_json<Point>("[3, 4]")), (Point{3, 4}));
    // Key order does not matter, and the unknown key z is skipped together with its nested array.
    EXPECT_EQ(QY_MUST(from_json<Point>(R"({"y": 4, "z": [1], "x": 3})")), (Point{3, 4}));
    EXPECT_EQ(QY_MUST(from_json<Rect>("[1, 2, 3, 4]")), (Rect{1, 2, 3, 4}));
    // The choice between array and object form is made per element, so one list may mix them.
    EXPECT_EQ(QY_MUST(from_json<std::vector<Point>>(R"([[1,2],{"x":3,"y":4}])")),
              (std::vector<Point>{{1, 2}, {3, 4}}));
    EXPECT_EQ(to_json(std::vector<Point>{}), "[]");

    struct Case {
        const char* text;
        const char* message;
    };
    // Too few elements, an absent key, a repeated key and a null are four separate refusals. A
    // repeated x is an error even though both values are valid numbers; the later one does not
    // win.
    const Case point_cases[] = {
        {"[3]", "invalid length 1, expected struct Point with 2 elements"},
        {R"({"x": 1})", "missing field `y`"},
        {R"({"x": 1, "x": 2, "y": 3})", "duplicate field `x`"},
        {R"({"x": null, "y": 3})", "invalid type: null, expected f32"},
    };
    for (const Case& c : point_cases) EXPECT_EQ(error_of<Point>(c.text), c.message) << c.text;
    // For surplus elements the tests require a refusal but leave its wording open, unlike the
    // short arrays, whose message is compared in full.
    EXPECT_FALSE(from_json<Point>("[3, 4, 5]"));
    EXPECT_FALSE(from_json<Rect>("[1, 2, 3, 4, 5]"));
    EXPECT_EQ(error_of<Rect>("[1, 2]"), "invalid length 2, expected struct Rect with 4 elements");
}

TEST(PrimitivesJson, Color) {
    // An alpha of 255 is left out of the text. The next check has alpha 128, which is 0x80, and so
    // gets the two extra digits.
    EXPECT_EQ(to_json(Color{255, 128, 0, 255}), R"("#FF8000")");
    EXPECT_EQ(to_json(Color{255, 128, 0, 128}), R"("#FF800080")");
    // Reading accepts more spellings than writing produces: an explicit FF alpha and lower-case
    // digits both come back as the short upper-case form.
    EXPECT_EQ(to_json(QY_MUST(from_json<Color>(R"("#FF8000FF")"))), R"("#FF8000")");
    EXPECT_EQ(to_json(QY_MUST(from_json<Color>(R"("#ff8000")"))), R"("#FF8000")");
    // The text is not trimmed before it is parsed or quoted: the two leading spaces and the
    // trailing one appear in the message, after the space that follows "color".
    EXPECT_EQ(error_of<Color>(R"("  red ")"), "bad color   red ");
    EXPECT_EQ(error_of<Color>("12"), "invalid type: integer `12`, expected a string");
    // Reading a list stops at its first bad element. The two three-digit colours before it are
    // accepted, and "nope" after it is not mentioned.
    EXPECT_EQ(error_of<std::vector<Color>>(R"(["#000", "#FFF", "#GG0000", "nope"])"),
              "bad color #GG0000");
    EXPECT_EQ(to_json(std::optional<Color>{}), "null");
    // The first colour has a different value in each channel, so swapped channels would show. The
    // second covers the form without alpha digits.
    expect_round_trip(std::vector<Color>{{1, 2, 3, 4}, {0, 0, 0, 255}});
}

TEST(PrimitivesJson, PaintWrittenForm) {
    // The tag is written first and the fields of the chosen variant follow in the same object,
    // without a nested level.
    EXPECT_EQ(to_json(Paint{Paint::Solid{Color{255, 0, 0, 255}}}, Form::Compact),
              R"({"type":"solid","color":"#FF0000"})");
    const Paint linear = Paint::Linear{{{0, {0, 0, 0, 255}}, {1, {255, 255, 255, 128}}}, 90};
    EXPECT_EQ(to_json(linear, Form::Compact),
              R"({"type":"linear","stops":[{"pos":0.0,"color":"#000000"},)"
              R"({"pos":1.0,"color":"#FFFFFF80"}],"angle":90.0})");
    // The default layout indents by two spaces, yet an empty list stays on one line as [].
    EXPECT_EQ(to_json(Paint{Paint::Radial{}}), "{\n  \"type\": \"radial\",\n  \"stops\": []\n}");
    expect_round_trip(linear);
    expect_round_trip(Paint{Paint::Radial{{{0.25f, {9, 8, 7, 6}}}}});
}

TEST(PrimitivesJson, PaintReading) {
    // The tag may follow the fields it governs, so the reader cannot rely on having seen it when
    // it meets color.
    EXPECT_EQ(QY_MUST(from_json<Paint>(R"({"color": "#FF0000", "type": "solid"})")),
              (Paint{Paint::Solid{{255, 0, 0, 255}}}));
    // Radial has no angle, so the key is skipped like any unknown one. This lets a paint keep a
    // leftover angle after a change of type.
    EXPECT_EQ(QY_MUST(from_json<Paint>(R"({"type": "radial", "stops": [], "angle": 5})")),
              Paint{Paint::Radial{}});
    // In array form the tag is the first element and the variant's fields follow in order. The
    // stop inside uses the same positional form, with pos before color.
    EXPECT_EQ(QY_MUST(from_json<Paint>(R"(["radial", [[0.5, "#FFF"]]])")),
              (Paint{Paint::Radial{{{0.5f, {255, 255, 255, 255}}}}}));
    struct Case {
        const char* text;
        const char* message;
    };
    // The reported lengths leave out the tag: ["solid"] counts as 0 elements and ["linear", []] as
    // 1. When several fields are absent the first one is named, so a bare linear paint reports
    // stops and not angle. Variant names are matched with their case, which is why "Linear" is
    // unknown.
    const Case cases[] = {
        {R"({"type": "linear", "stops": []})", "missing field `angle`"},
        {R"({"type": "linear"})", "missing field `stops`"},
        {R"({"color": "#FFF"})", "missing field `type`"},
        {R"({"type": "Linear", "stops": [], "angle": 0})",
         "unknown variant `Linear`, expected one of `solid`, `linear`, `radial`"},
        {R"({"type": "solid", "type": "solid", "color": "#FFF"})", "duplicate field `type`"},
        {R"({"type": 1, "stops": [], "angle": 0})",
         "invalid type: integer `1`, expected variant identifier"},
        {"7", "invalid type: integer `7`, expected internally tagged enum Paint"},
        {R"(["solid"])", "invalid length 0, expected struct variant Paint::Solid with 1 element"},
        {R"(["linear", []])",
         "invalid length 1, expected struct variant Paint::Linear with 2 elements"},
        {R"({"type": "radial", "stops": [[0.5, "#FFF", 1]]})", ""},
        {R"({"type": "radial", "stops": [7]})",
         "invalid type: integer `7`, expected struct GradientStop"},
        {R"({"type": "radial", "stops": [{"color": "#FFF"}]})", "missing field `pos`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // An empty message marks a case that has to fail but whose wording is left open.
        if (*c.message == 0) {
            EXPECT_FALSE(from_json<Paint>(c.text));
            continue;
        }
        EXPECT_EQ(error_of<Paint>(c.text), c.message);
    }
}

TEST(PrimitivesJson, RelaxedFormsInsideAnnotationBodies) {
    // Inside a tagged body the paint tag may be an index and enumerations may
    // be {"name": null} or {"name": {}}.
    const auto h = QY_MUST(from_json<Envelope>(
        R"({"type": "holder", "paint": {"type": 1, "stops": [], "angle": 45},)"
        R"( "dash": {"dash_dot": null}, "head": {"arrow": {}}, "align": {"right": null}})"));
    const Holder& got = std::get<Holder>(h);
    // Indices count from zero in the order solid, linear, radial, so the 1 in the text selects
    // linear and the angle of 45 is read as its field.
    EXPECT_EQ(got.paint, Paint{(Paint::Linear{{}, 45})});
    EXPECT_EQ(got.dash, DashStyle::DashDot);
    EXPECT_EQ(got.head, ArrowHead::Arrow);
    EXPECT_EQ(got.align, HAlign::Right);
    // Three is the first index past the end, since the paint variants occupy 0 to 2.
    EXPECT_EQ(error_of<Envelope>(R"({"type": "holder", "paint": {"type": 3, "stops": []}})"),
              "invalid value: integer `3`, expected variant index 0 <= i < 3");
    // The value beside an enumeration name may be null or an empty object, but nothing that
    // carries content, such as 1.
    EXPECT_FALSE(from_json<Envelope>(R"({"type": "holder", "head": {"arrow": 1}})"));
    // A bare index is accepted for the paint tag but not for a plain enumeration, even inside a
    // tagged body.
    EXPECT_FALSE(from_json<Envelope>(R"({"type": "holder", "dash": 3})"));
    EXPECT_EQ(error_of<Envelope>(R"({"type": "holder", "dash": "Dash_Dot"})"),
              "unknown variant `Dash_Dot`, expected one of `solid`, `dash`, `dot`, `dash_dot`, "
              "`long_dash`");
}

TEST(PrimitivesJson, StrokeAndShadow) {
    const Stroke s{{255, 0, 0, 255}, 2, DashStyle::Solid};
    EXPECT_EQ(to_json(s, Form::Compact), R"({"color":"#FF0000","width":2.0,"dash":"solid"})");
    // Without dash the stroke reads as solid, and #F00 doubles each digit to FF0000, so the result
    // equals s.
    EXPECT_EQ(QY_MUST(from_json<Stroke>(R"({"color": "#F00", "width": 2})")), s);
    // A trailing field that has a default may be missing from the array as well, so two elements
    // are enough here.
    EXPECT_EQ(QY_MUST(from_json<Stroke>(R"(["#F00", 2])")), s);
    EXPECT_EQ(QY_MUST(from_json<Stroke>(R"(["#F00", 2, "long_dash"])")).dash, DashStyle::LongDash);
    EXPECT_EQ(error_of<Stroke>(R"({"width": 1})"), "missing field `color`");
    // The wording of a non-string enumeration is the JSON engine's.
    EXPECT_FALSE(from_json<Stroke>(R"({"color": "#F00", "width": 1, "dash": null})"));
    // The message names the full count of 3 although two elements would have been accepted.
    EXPECT_EQ(error_of<Stroke>(R"(["#F00"])"),
              "invalid length 1, expected struct Stroke with 3 elements");
    EXPECT_FALSE(from_json<Stroke>(R"(["#F00", 2, "dash", 4])"));

    const Shadow sh{{0, 0, 0, 128}, 2, 3, 4};
    expect_round_trip(sh);
    EXPECT_EQ(to_json(sh, Form::Compact),
              R"({"color":"#00000080","offset_x":2.0,"offset_y":3.0,"blur":4.0})");
    // Unlike the dash of a stroke, blur has no default, so three of the four values are refused in
    // object form here and in array form below.
    EXPECT_EQ(error_of<Shadow>(R"({"color": "#000", "offset_x": 1, "offset_y": 1})"),
              "missing field `blur`");
    EXPECT_EQ(error_of<Shadow>("{}"), "missing field `color`");
    EXPECT_EQ(error_of<Shadow>(R"(["#000", 1, 2])"),
              "invalid length 3, expected struct Shadow with 4 elements");
}

TEST(PrimitivesJson, TextStyle) {
    const TextStyle def;
    // An absent outline is written as null instead of being dropped, so the key is present in the
    // written text either way.
    EXPECT_EQ(to_json(def, Form::Compact),
              R"({"font":{"family":"Inter","size":24.0,"bold":false,"italic":false,)"
              R"("underline":false,"strikethrough":false},"color":"#000000","align":"left",)"
              R"("valign":"top","outline":null,"line_spacing":1.0})");
    expect_round_trip(def);
    // Font family, font size and colour suffice; the remaining fields take the values of a
    // default-constructed style.
    EXPECT_EQ(QY_MUST(from_json<TextStyle>(
                  R"({"font": {"family": "Inter", "size": 24}, "color": "#000000"})")),
              def);
    // The short font array leaves its four flags at false, a null outline equals a missing one,
    // and the unknown shadow key is skipped.
    EXPECT_EQ(QY_MUST(from_json<TextStyle>(
                  R"({"font": ["Inter", 24], "color": "#000", "outline": null, "shadow": {}})")),
              def);
    // Starts from the default and changes every field but the colour, with mixed font flags so
    // that two swapped flags would show.
    TextStyle styled = def;
    styled.font = {"DejaVu Sans", 12, true, false, true, false};
    styled.align = HAlign::Center;
    styled.valign = VAlign::Bottom;
    styled.outline = Stroke{{255, 255, 255, 255}, 1.5f, DashStyle::Dot};
    // 1.2f has no exact binary value, so the round trip holds only if the written decimal reads
    // back to the same float.
    styled.line_spacing = 1.2f;
    expect_round_trip(styled);

    struct Case {
        const char* text;
        const char* message;
    };
    // Absent fields are reported in declared order, so {} names font and not color. An error
    // inside the nested font names the inner field without a path to it.
    const Case cases[] = {
        {R"({"font": {"family": "Inter", "size": 24}})", "missing field `color`"},
        {R"({})", "missing field `font`"},
        {R"({"font": {}, "color": "#000"})", "missing field `family`"},
        {R"({"font": {"family": "Inter"}, "color": "#000"})", "missing field `size`"},
        {R"({"font": ["Inter", 24], "color": "#000", "align": "Center"})",
         "unknown variant `Center`, expected one of `left`, `center`, `right`"},
        {R"({"font": 5, "color": "#000"})", "invalid type: integer `5`, expected struct FontSpec"},
        {R"("x")", "invalid type: string \"x\", expected struct TextStyle"},
        {R"({"font": ["Inter", 24], "color": "#000", "color": "#000"})", "duplicate field `color`"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of<TextStyle>(c.text), c.message) << c.text;
    EXPECT_FALSE(from_json<TextStyle>(R"({"font": ["Inter", 24], "color": "#000", "align": 2})"));
}

TEST(PrimitivesJson, ImageRef) {
    const ImageRef r = ImageRef::make(QY_MUST(RgbaImage::create(3, 3)));
    // Only the id is written. The 3 × 3 pixels do not travel in the JSON and have to be stored
    // elsewhere.
    EXPECT_EQ(to_json(r, Form::Compact), R"({"asset":")" + r.id() + R"("})");
    // A reference read from JSON holds one transparent pixel as a placeholder, as the width and
    // bytes below show. Code that needs the picture has to supply the pixels for that id
    // afterwards.
    const ImageRef p = QY_MUST(from_json<ImageRef>(R"({"kind": 1, "asset": "abc"})"));
    EXPECT_EQ(p.id(), "abc");
    EXPECT_EQ(p.width(), 1u);
    EXPECT_EQ(p.image().bytes(), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(QY_MUST(from_json<ImageRef>(R"(["A-B"])")).id(), "A-B");
    // Ids that are not UUIDs stay as read and are written back unchanged.
    for (const char* id : {"ABC-DEF", "", "../x"}) {
        const std::string text = std::string(R"({"asset":")") + id + R"("})";
        EXPECT_EQ(to_json(QY_MUST(from_json<ImageRef>(text)), Form::Compact), text);
    }
    struct Case {
        const char* text;
        const char* message;
    };
    // Errors name the type ImageRefSer and not ImageRef, so renaming the former changes messages
    // that users of the reader see.
    const Case cases[] = {
        {R"({"kind": "x"})", "missing field `asset`"},
        {R"({"asset": "a", "asset": "b"})", "duplicate field `asset`"},
        {R"({"asset": 5})", "invalid type: integer `5`, expected a string"},
        {"5", "invalid type: integer `5`, expected struct ImageRefSer"},
        {"[]", "invalid length 0, expected struct ImageRefSer with 1 element"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of<ImageRef>(c.text), c.message) << c.text;
    EXPECT_FALSE(from_json<ImageRef>(R"(["a", "b"])"));
}

}  // namespace
