/*
 * Tests how an Object is written to and read from JSON: the outer envelope with its id, kind and
 * common members, the record of each kind inside it, and the exact wording of read errors. Several
 * tests are tables whose rows go through fill(), which expands placeholder words, and then through
 * read_ok() or read_error() before the outcome is compared. rich_objects() supplies the objects
 * for the round trips. A separate test covers copying, where pixels are shared and the other
 * members are not. The tests share nothing but constants, so their order does not matter.
 */
#include "core/json/json.hpp"
#include "core/model/object_json.hpp"
#include "object_fixtures.hpp"
#include "support/regex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qy::core {
// Failure messages show objects as their JSON.
void PrintTo(const Object& o, std::ostream* os) {
    *os << qy::json::to_json(o, qy::json::Form::Compact);
}
}  // namespace qy::core

namespace {

using namespace qy::core;
using namespace qy::core::testing;
using qy::json::Form;

// [SECTION] Helpers

constexpr const char* k_stroke = R"({"color":"#FF0000","width":4.0,"dash":"solid"})";
// Numbers carry a decimal point because the writer prints floats that way (`30.0`, not `30`). That
// lets the same constant stand in an input and in the text expected back.
constexpr const char* k_rect = R"({"x":1.0,"y":2.0,"w":30.0,"h":40.0})";
// Holds the required members of a style and leaves out the defaulted ones, so unlike the other
// constants it differs from what is written back. Expected texts therefore spell the full style
// out.
constexpr const char* k_style = R"({"font":{"family":"Inter","size":24.0},"color":"#000000"})";
constexpr const char* k_paint = R"({"type":"solid","color":"#00FF00"})";

// Replaces each occurrence of `what` from left to right. `what` must not be empty: an empty search
// text is found at every position, so the loop would not end.
std::string replace_all(std::string s, const std::string& what, const std::string& with) {
    // The search resumes behind the inserted text, so a replacement that contains `what` is not
    // expanded again.
    for (std::size_t at = s.find(what); at != std::string::npos;
         at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

// Fills the placeholders STROKE, RECT, STYLE and PAINT with valid values.
std::string fill(std::string s) {
    // The match is plain text and case-sensitive: `"rect":RECT` changes only in its value, and a
    // code such as `rectangle` stays as it is. None of the inserted values contains a placeholder
    // word, so the order of the four steps has no effect, and filling a text twice gives the same
    // result as filling it once.
    s = replace_all(s, "STROKE", k_stroke);
    s = replace_all(s, "RECT", k_rect);
    s = replace_all(s, "STYLE", k_style);
    return replace_all(s, "PAINT", k_paint);
}

// An object holding the kind `kind_json`.
std::string envelope(const std::string& kind_json) {
    // The id is fixed at 1 and the other envelope members are left to their defaults.
    // KindDefaultsAndWrittenMembers relies on that exact beginning when it cuts the kind out of
    // the written text.
    return R"({"id":1,"kind":)" + fill(kind_json) + "}";
}

// The message without its " at line L column C" suffix.
std::string message_of(const qy::Error& e) {
    // Anchored at the end, so only a trailing position is removed and similar words inside a
    // message would stay.
    const std::string position = " at line [0-9]+ column [0-9]+$";
    const std::string text = e.to_string();
    // Makes the position itself part of the contract: an error without line and column fails here,
    // although the expected messages in the tables do not mention it.
    EXPECT_TRUE(qy::test::regex_search(text, position)) << text;
    return qy::test::regex_replace(text, position, "");
}

// Reads a text that must be accepted. A refusal is recorded as a failure together with the text
// and the error, and a default Object is returned so that the calling test can go on to its next
// row.
Object read_ok(const std::string& text) {
    auto r = qy::json::from_json<Object>(text);
    EXPECT_TRUE(r) << text << "\n" << (r ? "" : r.error().to_string());
    return r ? *r : Object{};
}

// Reads a text that must be refused and returns its message without the position. If the text is
// accepted after all, the result is an empty string, which also fails the caller's comparison
// because the expected messages are not empty.
std::string read_error(const std::string& text) {
    auto r = qy::json::from_json<Object>(text);
    EXPECT_FALSE(r) << text;
    return r ? std::string() : message_of(r.error());
}

std::string compact(const Object& o) { return qy::json::to_json(o, Form::Compact); }
std::string pretty(const Object& o) { return qy::json::to_json(o, Form::Pretty); }

// Read images are placeholders of the stored id, unequal to the handle that
// was written (equality is by shared pixels); their text is what must match.
bool holds_image(const Object& o) {
    if (std::holds_alternative<ImageObj>(o.kind)) return true;
    // get_if gives null for any other kind, so the source is looked at only when the object really
    // is a stamp.
    const auto* stamp = std::get_if<StampObj>(&o.kind);
    return stamp && std::holds_alternative<ImageStamp>(stamp->source);
}
void expect_same(const Object& read, const Object& written) {
    if (holds_image(written))
        EXPECT_EQ(compact(read), compact(written));
    else
        EXPECT_EQ(read, written);
}

// Pretty text with the white space outside strings removed.
std::string strip_white_space(const std::string& s) {
    // Walks the text with one flag that tells whether the current character lies inside a string.
    // Removing the layout of the pretty form this way must give exactly the compact form.
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (in_string) {
            out += c;
            // Copies the escaped character along with its backslash. Without this, the quote in
            // `\"` would count as the end of the string and later blanks inside the string would
            // be dropped.
            if (c == '\\')
                out += s[++i];
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n') {
            // Only blanks and line feeds are dropped. A tab or carriage return used for layout
            // would stay in the result and make the comparison with the compact text fail.
            out += c;
        }
    }
    return out;
}

// A richly filled object of every kind, optional members present.
std::vector<Object> rich_objects() {
    std::vector<Object> out;
    // Ids count up from 10 and are therefore distinct, which lets the list test check the order by
    // id alone.
    std::uint64_t id = 10;
    for (ObjectKind k : one_of_each_kind()) {
        // Changes the loop's own copy `k` in place. The generic lambda is compiled for each record
        // type, and `if constexpr` keeps only the branch for that type, so members that exist in a
        // single record can be named here.
        std::visit(
            [](auto& rec) {
                using R = std::decay_t<decltype(rec)>;
                // The values set in these branches mostly differ from what a reader fills in for
                // an absent member. A pen has `smooth` false here while an absent one reads as
                // true, so a member dropped by the writer would show up as an unequal object.
                if constexpr (std::is_same_v<R, ShapeObj>) rec.stroke = stroke_of(2.5f);
                if constexpr (std::is_same_v<R, TextObj>) {
                    // Mixes characters that JSON must escape (quote, backslash, tab, line feed,
                    // control character 1) with non-ASCII letters and plain blanks. The blanks and
                    // the escaped quote also exercise the string handling of strip_white_space().
                    rec.text = "quote \" back \\ tab \t line\n \u00e9\u6f22 \x01";
                    rec.background = LinearPaint{{{0.0f, Color{1, 2, 3, 4}}}, 33.0f};
                    rec.border = stroke_of(1);
                    rec.auto_height = false;
                    rec.style.outline = stroke_of(0.5f);
                }
                if constexpr (std::is_same_v<R, CalloutObj>) {
                    rec.shape = CalloutShape::Cloud;
                    rec.fill = RadialPaint{};
                }
                if constexpr (std::is_same_v<R, StampObj>) rec.tint = Color{9, 8, 7, 255};
                if constexpr (std::is_same_v<R, ImageObj>) {
                    rec.role = ImageRole::Cursor;
                    rec.flip_v = true;
                    rec.corner_radius = 6;
                }
                if constexpr (std::is_same_v<R, PenObj>) rec.smooth = false;
                if constexpr (std::is_same_v<R, StepObj>) {
                    rec.sequence = StepSequence::LowerRoman;
                    rec.shape = StepShape::Pin;
                    rec.font_family = "DejaVu Sans";
                    // The largest value of an unsigned 32-bit integer; it must pass through the
                    // text without turning into a float or a negative number.
                    rec.value = 4294967295u;
                }
                if constexpr (std::is_same_v<R, BlurObj>) {
                    rec.mode = SolidBlur{Color{0, 0, 0, 255}};
                    rec.smart = true;
                }
                if constexpr (std::is_same_v<R, SpotlightObj>) rec.blur = 3;
            },
            static_cast<ObjectKindVariant&>(k));
        // Wraps the finished record in an envelope, whose common members are then set for all
        // kinds alike.
        Object o = object_of(k, 0.25f);
        o.id = id++;
        // 0.3 has no exact float value, so the written digits must be enough to read back the very
        // same float.
        o.opacity = 0.3f;
        o.shadow = Shadow{Color{0, 0, 0, 100}, 2, 3, 4};
        // The id has already been incremented at this point, so the test looks at the next one:
        // the first object has id 10, `id` is then 11 and it stays unlocked; the second has id 11,
        // `id` is 12 and it is locked. Both values of the flag thus occur in the list.
        o.locked = (id % 2) == 0;
        out.push_back(std::move(o));
    }
    return out;
}

// [SECTION] Envelope and round trips

TEST(ObjectJson, EveryKindRoundTripsInBothForms) {
    // Each kind is checked on its own first, so a failure names its type code; the list as a whole
    // follows afterwards.
    for (const Object& o : rich_objects()) {
        SCOPED_TRACE(o.kind.type_code());
        const std::string p = pretty(o), c = compact(o);
        // The two forms may differ in layout only, not in member order, number format or escapes.
        EXPECT_EQ(c, strip_white_space(p));
        expect_same(read_ok(p), o);
        expect_same(read_ok(c), o);
        EXPECT_EQ(compact(read_ok(c)), c);  // byte-stable: the style-preview key
    }
    // The same objects once more as one array, written in the default form, which shows that the
    // elements do not disturb one another.
    const std::vector<Object> list = rich_objects();
    auto back = qy::json::from_json<std::vector<Object>>(qy::json::to_json(list));
    ASSERT_TRUE(back) << back.error().to_string();
    // Stops the test on a different length, because the loop below indexes both lists with the
    // same `i`.
    ASSERT_EQ(back->size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) expect_same((*back)[i], list[i]);
}

TEST(ObjectJson, EnvelopeDefaultsAndWrittenForm) {
    // Gives id and kind only, so the five members checked next come from the defaults. The raw
    // string runs over a line end, which puts a line break and blanks between two members of the
    // input.
    const Object o = read_ok(envelope(R"({"type":"simplify","rect":RECT,"kind":"block",
                                          "color":"#808080"})"));
    EXPECT_EQ(o.rotation, 0.0f);
    EXPECT_EQ(o.opacity, 1.0f);
    EXPECT_FALSE(o.shadow);
    EXPECT_FALSE(o.locked);
    EXPECT_FALSE(o.hidden);
    // Members left out of the input are written all the same: defaults appear in full, an absent
    // shadow as null, and the order is fixed whatever the order of the input was.
    EXPECT_EQ(compact(o), R"({"id":1,"kind":{"type":"simplify","rect":{"x":1.0,"y":2.0,"w":30.0,)"
                          R"("h":40.0},"kind":"block","color":"#808080"},"rotation":0.0,)"
                          R"("opacity":1.0,"shadow":null,"locked":false,"hidden":false})");
    // Members in another order, the tag last, unknown keys anywhere.
    const Object shuffled = read_ok(
        fill(R"({"label":[{"x":1}],"hidden":false,"kind":{"color":"#808080","kind":"block",)"
             R"("extra":{"a":[1,2]},"rect":RECT,"type":"simplify"},"id":1,"label":null})"));
    // Equality covers the whole object. The input repeats the unknown key `label`, which is
    // skipped both times, whereas a known key given twice is an error. As the tag comes last, the
    // kind's other members have to be kept until the type is known.
    EXPECT_EQ(shuffled, o);
    // The positional form: id and kind at least.
    EXPECT_EQ(read_ok(fill(R"([1,{"type":"simplify","rect":RECT,"kind":"block",)"
                           R"("color":"#808080"}])")),
              o);
    // The number `1` without a decimal point is accepted for a float member, and an opacity above
    // 1 is neither refused nor clamped.
    const Object rotated = read_ok(fill(R"({"id":2,"kind":{"type":"stamp","rect":RECT,)"
                                        R"("source":{"source":"emoji","text":"ok"}},)"
                                        R"("rotation":1,"opacity":1.5})"));
    EXPECT_EQ(rotated.rotation, 1.0f);
    EXPECT_EQ(rotated.opacity, 1.5f);  // stored as read
}

// One refused input. `what` labels the row in the failure output, and `message` is the entire
// error text without its position.
struct ErrorCase {
    const char* what;
    std::string text;  // placeholders filled by fill()
    std::string message;
};

// Runs every row even after a failure, since EXPECT_EQ does not leave the loop. Messages are
// compared as a whole, so a change in wording, quoting or the order of listed names is noticed.
void expect_errors(std::initializer_list<ErrorCase> cases) {
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_error(fill(c.text)), c.message);
    }
}

// The names stand in the order in which the error message lists them, which is part of the
// compared text.
const std::string k_kind_list =
    "one of `arrow`, `shape`, `text`, `callout`, `stamp`, `image`, `pen`, `highlighter`, `step`, "
    "`blur`, `magnify`, `spotlight`, `simplify`";

// Shows which error wins when a text has several. Values are checked as they are met, and absent
// members only once the object has ended: `{"kind":{"type":"blob"}}` reports the unknown type
// rather than the absent id. If both id and kind are absent, id is reported.
TEST(ObjectJson, EnvelopeErrors) {
    // The tag of a kind must be a string, so index 0 is refused. For the id, `3.0` is a wrong type
    // even though it is whole, while `-1` is an integer out of range, hence the different wording.
    // The positional form `[1]` is too short with one element, and the message names all 7 members
    // although two are enough.
    expect_errors({
        {"type with a capital", R"({"id":1,"kind":{"type":"Arrow"}})",
         "unknown variant `Arrow`, expected " + k_kind_list},
        {"type of another enum", R"({"id":1,"kind":{"type":"rectangle"}})",
         "unknown variant `rectangle`, expected " + k_kind_list},
        {"type as index", R"({"id":1,"kind":{"type":0}})",
         "invalid type: integer `0`, expected variant identifier"},
        {"kind as a string", R"({"id":1,"kind":"arrow"})",
         "invalid type: string \"arrow\", expected internally tagged enum ObjectKind"},
        {"kind as null", R"({"id":1,"kind":null})",
         "invalid type: null, expected internally tagged enum ObjectKind"},
        {"no type", R"({"id":1,"kind":{"rect":RECT}})", "missing field `type`"},
        {"type twice", R"({"id":1,"kind":{"type":"pen","type":"pen"}})", "duplicate field `type`"},
        {"neither id nor kind", R"({"rotation":0})", "missing field `id`"},
        {"no kind", R"({"id":1})", "missing field `kind`"},
        {"bad kind before the missing id", R"({"kind":{"type":"blob"}})",
         "unknown variant `blob`, expected " + k_kind_list},
        {"fractional id", R"({"id":3.0,"kind":{"type":"pen"}})",
         "invalid type: floating point `3.0`, expected u64"},
        {"negative id", R"({"id":-1,"kind":{"type":"pen"}})",
         "invalid value: integer `-1`, expected u64"},
        {"locked as a number", R"({"id":1,"locked":1,"kind":{"type":"pen"}})",
         "invalid type: integer `1`, expected a boolean"},
        {"id twice", R"({"id":1,"id":2})", "duplicate field `id`"},
        {"envelope as a number", "5", "invalid type: integer `5`, expected struct Object"},
        {"short positional envelope", "[1]",
         "invalid length 1, expected struct Object with 7 elements"},
    });
}

// One bad element fails the whole read; the good ones before it are not returned.
TEST(ObjectJson, ListsFailOnTheirFirstBadElementAndKeepOrder) {
    const std::string good = envelope(R"({"type":"pen","points":[],"stroke":STROKE})");
    // The third element has an id but no kind. The good element after it does not change the
    // outcome.
    auto bad = qy::json::from_json<std::vector<Object>>("[" + good + "," + good + R"(,{"id":3},)" +
                                                        good + "]");
    ASSERT_FALSE(bad);
    EXPECT_EQ(message_of(bad.error()), "missing field `kind`");

    // An empty array is a valid list, not an error.
    auto empty = qy::json::from_json<std::vector<Object>>("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    std::vector<Object> list = rich_objects();
    // Reversing makes the ids run downwards, so a reader that sorted by id or by kind would be
    // caught.
    std::reverse(list.begin(), list.end());
    auto back = qy::json::from_json<std::vector<Object>>(qy::json::to_json(list, Form::Compact));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ((*back)[i].id, list[i].id);
}

// The compact text can serve as a key only if it changes with what is drawn: two objects that
// differ in a single code must give different texts, and a plain copy must give the same one.
TEST(ObjectJson, CompactTextChangesWithEveryShownValue) {
    Object star = object_of(shape(ShapeKind::Star, {0, 0, 10, 10}));
    Object heart = star;
    // Changes only the shape code, so any difference between the two texts comes from it.
    std::get<ShapeObj>(heart.kind).shape = ShapeKind::Heart;
    EXPECT_EQ(compact(star), compact(Object(star)));
    EXPECT_NE(compact(star), compact(heart));

    // New pixels behind the same image id leave the text alone.
    ImageObj a;
    // One handle is a placeholder, the other holds a real 3 by 3 image, and both carry the id
    // `same`. The text contains the id alone, so whoever uses it as a key must give changed pixels
    // a new id.
    a.image = ImageRef::placeholder("same");
    ImageObj b = a;
    b.image = ImageRef::with_id("same", QY_MUST(RgbaImage::create(3, 3)));
    EXPECT_EQ(compact(object_of(a)), compact(object_of(b)));
}

// [SECTION] Copies

TEST(ObjectCopy, DeepExceptForPixels) {
    ImageObj img;
    img.rect = {0, 0, 3, 3};
    // The image object and the stamp share this one handle, so both copies can be checked against
    // a single pixel address.
    img.image = ImageRef::make(QY_MUST(RgbaImage::create(3, 3)));
    StampObj stamp;
    stamp.source = ImageStamp{img.image};
    std::vector<Object> source = {object_of(img), object_of(stamp),
                                  object_of(pen({{1, 1}, {2, 2}})), object_of(text_box({}, "a"))};
    // Comparing addresses proves sharing; comparing values would also succeed for duplicated
    // pixels.
    const RgbaImage* pixels = &img.image.image();
    std::vector<Object> copy = source;
    EXPECT_EQ(copy, source);
    EXPECT_EQ(&std::get<ImageObj>(copy[0].kind).image.image(), pixels);
    EXPECT_EQ(&std::get<ImageStamp>(std::get<StampObj>(copy[1].kind).source).image.image(), pixels);

    // Changes members at different depths of the copy: a vector, a string and a string nested in
    // the style. The source must keep its 2 points, its text and its font family.
    std::get<PenObj>(copy[2].kind).points.push_back({9, 9});
    std::get<TextObj>(copy[3].kind).text = "b";
    std::get<TextObj>(copy[3].kind).style.font.family = "Other";
    EXPECT_EQ(std::get<PenObj>(source[2].kind).points.size(), 2u);
    EXPECT_EQ(std::get<TextObj>(source[3].kind).text, "a");
    EXPECT_EQ(std::get<TextObj>(source[3].kind).style.font.family, "Inter");

    // Dropping the source leaves the copy's pixels intact.
    const std::string id = img.image.id();
    // All three holders outside the copy must go: the source list, `img` and `stamp`. While one of
    // them lived, it could keep the pixels alive and the checks that follow would prove nothing.
    source.clear();
    img = ImageObj{};
    stamp = StampObj{};
    EXPECT_EQ(std::get<ImageObj>(copy[0].kind).image.id(), id);
    EXPECT_EQ(std::get<ImageObj>(copy[0].kind).image.width(), 3u);
    EXPECT_EQ(copy[1].clone(), copy[1]);
}

// [SECTION] Kind records

TEST(ObjectJson, KindDefaultsAndWrittenMembers) {
    // One accepted kind record and the text it must be written as. Both members may use
    // placeholders; the second is filled just before the comparison.
    struct Case {
        const char* kind_json;
        const char* written;  // the compact kind object
    };
    // The rows show how the input is normalized. Points may be `[10,0]` and come back as an object
    // with x and y; `{"ellipse":null}` becomes `"ellipse"`. A stamp source may be tagged by index,
    // so `[3,"A"]` is written as an emoji. Members a record does not have are dropped whatever
    // their type, such as `padding` on a shape or a colour on a gaussian blur. Values are not
    // checked for sense: intensities of 150 and -5 and the stamp id `nope` are kept as given.
    const Case cases[] = {
        {R"({"type":"arrow","start":{"x":0,"y":0},"end":[10,0],"stroke":STROKE})",
         R"({"type":"arrow","start":{"x":0.0,"y":0.0},"end":{"x":10.0,"y":0.0},"control":null,)"
         R"("stroke":STROKE,"start_head":"none","end_head":"none","head_scale":3.0,)"
         R"("style":"uniform"})"},
        {R"({"type":"arrow","start":[0,0],"end":[1,1],"control":null,"stroke":STROKE})",
         R"({"type":"arrow","start":{"x":0.0,"y":0.0},"end":{"x":1.0,"y":1.0},"control":null,)"
         R"("stroke":STROKE,"start_head":"none","end_head":"none","head_scale":3.0,)"
         R"("style":"uniform"})"},
        {R"({"type":"pen","points":[],"stroke":STROKE})",
         R"({"type":"pen","points":[],"stroke":STROKE,"smooth":true})"},
        {R"({"type":"pen","points":[[1,2]],"stroke":STROKE,"smooth":false})",
         R"({"type":"pen","points":[{"x":1.0,"y":2.0}],"stroke":STROKE,"smooth":false})"},
        {R"({"type":"highlighter","mode":{"line":null},"points":[],"color":"#FFFF0080","width":8})",
         R"({"type":"highlighter","mode":"line","points":[],"color":"#FFFF0080","width":8.0})"},
        {R"({"type":"shape","shape":{"ellipse":null},"rect":RECT,"text":5,"padding":[]})",
         R"({"type":"shape","shape":"ellipse","rect":RECT,"fill":null,"stroke":null,)"
         R"("corner_radius":12.0})"},
        {R"({"type":"shape","shape":"rectangle","rect":RECT,"corner_radius":8})",
         R"({"type":"shape","shape":"rectangle","rect":RECT,"fill":null,"stroke":null,)"
         R"("corner_radius":8.0})"},
        {R"({"type":"text","rect":RECT,"text":"","style":STYLE})",
         R"({"type":"text","rect":RECT,"text":"","style":{"font":{"family":"Inter","size":24.0,)"
         R"("bold":false,"italic":false,"underline":false,"strikethrough":false},)"
         R"("color":"#000000","align":"left","valign":"top","outline":null,"line_spacing":1.0},)"
         R"("background":null,"border":null,"padding":6.0,"corner_radius":0.0,)"
         R"("auto_height":true})"},
        {R"({"type":"callout","shape":"rectangle","rect":RECT,"text":"x","text_style":STYLE,)"
         R"("fill":PAINT})",
         R"({"type":"callout","shape":"rectangle","rect":RECT,"tails":[],"tail_width":0.3,)"
         R"("text":"x","text_style":{"font":{"family":"Inter","size":24.0,"bold":false,)"
         R"("italic":false,"underline":false,"strikethrough":false},"color":"#000000",)"
         R"("align":"left","valign":"top","outline":null,"line_spacing":1.0},"fill":PAINT,)"
         R"("stroke":null,"padding":6.0,"corner_radius":12.0})"},
        {R"({"type":"stamp","rect":RECT,"source":{"text":"ok","source":"emoji"}})",
         R"({"type":"stamp","rect":RECT,"source":{"source":"emoji","text":"ok"},"tint":null})"},
        {R"({"type":"stamp","rect":RECT,"source":{"source":2,"image":{"asset":"abc"}}})",
         R"({"type":"stamp","rect":RECT,"source":{"source":"image","image":{"asset":"abc"}},)"
         R"("tint":null})"},
        {R"({"type":"stamp","rect":RECT,"source":{"id":"check","source":"builtin","label":1}})",
         R"({"type":"stamp","rect":RECT,"source":{"source":"builtin","id":"check"},"tint":null})"},
        {R"({"type":"stamp","rect":RECT,"source":[0,"nope"],"tint":"#123456"})",
         R"({"type":"stamp","rect":RECT,"source":{"source":"builtin","id":"nope"},)"
         R"("tint":"#123456"})"},
        {R"({"type":"stamp","rect":RECT,"source":[3,"A"]})",
         R"({"type":"stamp","rect":RECT,"source":{"source":"emoji","text":"A"},"tint":null})"},
        {R"({"type":"stamp","rect":RECT,"source":["svg","<svg/>"]})",
         R"({"type":"stamp","rect":RECT,"source":{"source":"svg","svg":"<svg/>"},"tint":null})"},
        {R"({"type":"image","rect":RECT,"image":{"asset":"abc"},"border":null,"tint":[1]})",
         R"({"type":"image","rect":RECT,"image":{"asset":"abc"},"role":"pasted","border":null,)"
         R"("corner_radius":0.0,"flip_h":false,"flip_v":false})"},
        {R"({"type":"image","rect":RECT,"image":["abc"],"role":{"template_slot":{}},)"
         R"("corner_radius":6})",
         R"({"type":"image","rect":RECT,"image":{"asset":"abc"},"role":"template_slot",)"
         R"("border":null,"corner_radius":6.0,"flip_h":false,"flip_v":false})"},
        {R"({"type":"step","center":[5,5],"size":40,"value":3,"sequence":"upper_roman",)"
         R"("shape":"diamond","fill":PAINT,"text_color":"#FFFFFF","stroke":null})",
         R"({"type":"step","center":{"x":5.0,"y":5.0},"size":40.0,"value":3,)"
         R"("sequence":"upper_roman","shape":"diamond","fill":PAINT,"text_color":"#FFFFFF",)"
         R"("stroke":null,"font_family":null})"},
        {R"({"type":"blur","rect":RECT,"shape":"ellipse","mode":{"mode":"pixelate"},)"
         R"("intensity":60})",
         R"({"type":"blur","rect":RECT,"shape":"ellipse","mode":{"mode":"pixelate"},)"
         R"("intensity":60.0,"smart":false})"},
        {R"({"type":"blur","rect":RECT,"shape":"rectangle","mode":{"mode":"gaussian",)"
         R"("color":"#000000"},"intensity":150})",
         R"({"type":"blur","rect":RECT,"shape":"rectangle","mode":{"mode":"gaussian"},)"
         R"("intensity":150.0,"smart":false})"},
        {R"({"type":"blur","rect":RECT,"shape":"rectangle","mode":{"mode":"frosted",)"
         R"("color":"#000000"},"intensity":-5,"smart":true})",
         R"({"type":"blur","rect":RECT,"shape":"rectangle","mode":{"mode":"frosted"},)"
         R"("intensity":-5.0,"smart":true})"},
        {R"({"type":"blur","rect":RECT,"shape":"rectangle","mode":["gaussian"],"intensity":1})",
         R"({"type":"blur","rect":RECT,"shape":"rectangle","mode":{"mode":"gaussian"},)"
         R"("intensity":1.0,"smart":false})"},
        {R"({"type":"blur","rect":RECT,"shape":"rectangle","mode":{"color":"#000000",)"
         R"("mode":"solid"},"intensity":1})",
         R"({"type":"blur","rect":RECT,"shape":"rectangle","mode":{"mode":"solid",)"
         R"("color":"#000000"},"intensity":1.0,"smart":false})"},
        {R"({"type":"magnify","rect":RECT,"shape":"ellipse","zoom":2,"stroke":null})",
         R"({"type":"magnify","rect":RECT,"shape":"ellipse","zoom":2.0,"stroke":null})"},
        {R"({"type":"spotlight","rect":RECT,"shape":"rounded_rectangle","dim":"#00000080"})",
         R"({"type":"spotlight","rect":RECT,"shape":"rounded_rectangle","dim":"#00000080",)"
         R"("blur":0.0,"stroke":null})"},
        {R"({"type":"simplify","rect":RECT,"kind":{"circle":{}},"color":"#808080"})",
         R"({"type":"simplify","rect":RECT,"kind":"circle","color":"#808080"})"},
    };
    // Reads the row, writes it and cuts the kind object out of the envelope for the comparison.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind_json);
        const Object o = read_ok(envelope(c.kind_json));
        const std::string text = compact(o);
        const std::string prefix = R"({"id":1,"kind":)";
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix. The cut below depends on it.
        ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
        // Takes the last occurrence, which is the envelope's own member behind the kind.
        const std::size_t end = text.rfind(R"(,"rotation":)");
        // The prefix is 15 characters long, so the kind begins at index 15 and reaches up to the
        // comma before `rotation`.
        EXPECT_EQ(text.substr(prefix.size(), end - prefix.size()), fill(c.written));
        // The written text must itself be readable and give the same object, so reading and
        // writing settle after one pass.
        expect_same(read_ok(text), o);
    }
}

TEST(ObjectJson, ReadValuesThatTheTextDoesNotShow) {
    const Object stamp = read_ok(
        envelope(R"({"type":"stamp","rect":RECT,"source":{"source":2,"image":{"asset":"abc"}}})"));
    // A reference into `stamp`, which has to outlive it.
    const ImageRef& ref = std::get<ImageStamp>(std::get<StampObj>(stamp.kind).source).image;
    EXPECT_EQ(ref.id(), "abc");
    // No pixels are stored in the JSON, so the handle that was read stands on a single fully
    // transparent pixel until real pixels are supplied.
    EXPECT_EQ(ref.width(), 1u);
    // The extra parentheses keep the commas of the braced value from being taken as separators
    // between macro arguments.
    EXPECT_EQ(ref.image().pixel(0, 0), (Rgba8{0, 0, 0, 0}));

    const Object callout = read_ok(
        envelope(R"({"type":"callout","shape":"pill","rect":RECT,"text":"","text_style":STYLE})"));
    // The default must be the float nearest to 0.3, the same value that the text `0.3` gives.
    EXPECT_EQ(std::get<CalloutObj>(callout.kind).tail_width, 0.3f);

    const Object step = read_ok(envelope(
        R"({"type":"step","center":[0,0],"size":1,"value":4294967295,"sequence":"numbers",)"
        R"("shape":"pin","fill":PAINT,"text_color":"#000000"})"));
    // The upper limit is still accepted; one more, 4294967296, is among the errors of KindErrors.
    EXPECT_EQ(std::get<StepObj>(step.kind).value, 4294967295u);
    // Optional members that are absent from the input end up empty, not as a default stroke or an
    // empty font name.
    EXPECT_FALSE(std::get<StepObj>(step.kind).stroke);
    EXPECT_FALSE(std::get<StepObj>(step.kind).font_family);
}

TEST(ObjectJson, KindErrors) {
    const std::string shape_list =
        "one of `rectangle`, `rounded_rectangle`, `ellipse`, `triangle`, `right_triangle`, "
        "`diamond`, `pentagon`, `hexagon`, `octagon`, `star`, `heart`, `arrow_right`, `cross`";
    // Ends right before the kind value so that a row can continue with an object or with an array.
    // Each row adds the closing brace of the envelope itself.
    const std::string env = R"({"id":1,"kind":)";
    // If several members are absent, the first in the record's order is named: a shape without
    // shape and rect reports `shape`. Positional lengths leave out the tag, so
    // `["arrow",[0,0],[1,1],null]` counts as 3. Null is refused for members that have a plain
    // default, such as `role`, `tails` or `smart`; leaving them out is what selects the default.
    // Codes must match exactly, so a capital, a leading blank or an empty string is an unknown
    // variant. A misnamed member is skipped as unknown, and the error then names the one it should
    // have been.
    expect_errors({
        {"arrow without stroke", env + R"({"type":"arrow","start":[0,0],"end":[1,1]}})",
         "missing field `stroke`"},
        {"short positional arrow", env + R"(["arrow",[0,0],[1,1],null]})",
         "invalid length 3, expected struct ArrowObj with 8 elements"},
        {"pen points null", env + R"({"type":"pen","points":null,"stroke":STROKE}})",
         "invalid type: null, expected a sequence"},
        {"highlighter without width",
         env + R"({"type":"highlighter","mode":"line","points":[],"color":"#000000"}})",
         "missing field `width`"},
        {"highlighter without mode or color", env + R"({"type":"highlighter","points":[]}})",
         "missing field `mode`"},
        {"mode with a capital",
         env + R"({"type":"highlighter","mode":"Rectangle","points":[],"color":"#000000",)"
               R"("width":1}})",
         "unknown variant `Rectangle`, expected one of `rectangle`, `freehand`, `line`"},
        {"shape without shape or rect", env + R"({"type":"shape"}})", "missing field `shape`"},
        {"shape with a capital", env + R"({"type":"shape","shape":"Ellipse","rect":RECT}})",
         "unknown variant `Ellipse`, expected " + shape_list},
        {"circle is no shape kind", env + R"({"type":"shape","shape":"circle","rect":RECT}})",
         "unknown variant `circle`, expected " + shape_list},
        {"shape by index", env + R"({"type":"shape","shape":2,"rect":RECT}})",
         "invalid type: integer `2`, expected string or map"},
        {"shape code with a blank", env + R"({"type":"shape","shape":" star","rect":RECT}})",
         "unknown variant ` star`, expected " + shape_list},
        {"empty shape code", env + R"({"type":"shape","shape":"","rect":RECT}})",
         "unknown variant ``, expected " + shape_list},
        {"short positional shape", env + R"(["shape","star"]})",
         "invalid length 1, expected struct ShapeObj with 5 elements"},
        {"text without style", env + R"({"type":"text","rect":RECT,"text":""}})",
         "missing field `style`"},
        {"padding twice",
         env + R"({"type":"text","rect":RECT,"text":"","style":STYLE,"padding":1,"padding":1}})",
         "duplicate field `padding`"},
        {"auto height as a number",
         env + R"({"type":"text","rect":RECT,"text":"","style":STYLE,"auto_height":1}})",
         "invalid type: integer `1`, expected a boolean"},
        {"text not a string", env + R"({"type":"text","rect":RECT,"text":5,"style":STYLE}})",
         "invalid type: integer `5`, expected a string"},
        {"callout tails null",
         env + R"({"type":"callout","shape":"pill","rect":RECT,"tails":null,"text":"",)"
               R"("text_style":STYLE}})",
         "invalid type: null, expected a sequence"},
        {"callout with style for text_style",
         env + R"({"type":"callout","shape":"pill","rect":RECT,"text":"","style":STYLE}})",
         "missing field `text_style`"},
        {"callout shape rectangle of shapes only",
         env + R"({"type":"callout","shape":"star","rect":RECT,"text":"","text_style":STYLE}})",
         "unknown variant `star`, expected one of `rounded_rectangle`, `rectangle`, `ellipse`, "
         "`cloud`, `thought`, `arrow_box`, `pill`, `underline`"},
        {"corner radius as a string",
         env + R"({"type":"image","rect":RECT,"image":["a"],"corner_radius":"6"}})",
         "invalid type: string \"6\", expected f32"},
        {"image role null", env + R"({"type":"image","rect":RECT,"image":["a"],"role":null}})",
         "invalid type: null, expected string or map"},
        {"image role by index", env + R"({"type":"image","rect":RECT,"image":["a"],"role":3}})",
         "invalid type: integer `3`, expected string or map"},
        {"image without rect or image", env + R"({"type":"image"}})", "missing field `rect`"},
        {"image without image", env + R"({"type":"image","rect":RECT}})", "missing field `image`"},
        {"flip as null", env + R"({"type":"image","rect":RECT,"image":["a"],"flip_h":null}})",
         "invalid type: null, expected a boolean"},
        {"step without value",
         env + R"({"type":"step","center":[0,0],"size":1,"sequence":"numbers","shape":"pin",)"
               R"("fill":PAINT,"text_color":"#000000"}})",
         "missing field `value`"},
        {"step sequence with a capital",
         env + R"({"type":"step","center":[0,0],"size":1,"value":1,"sequence":"Numbers",)"
               R"("shape":"pin","fill":PAINT,"text_color":"#000000"}})",
         "unknown variant `Numbers`, expected one of `numbers`, `upper_letters`, "
         "`lower_letters`, `upper_roman`, `lower_roman`"},
        {"step value negative",
         env + R"({"type":"step","center":[0,0],"size":1,"value":-1,"sequence":"numbers",)"
               R"("shape":"pin","fill":PAINT,"text_color":"#000000"}})",
         "invalid value: integer `-1`, expected u32"},
        {"step value too large",
         env + R"({"type":"step","center":[0,0],"size":1,"value":4294967296,)"
               R"("sequence":"numbers","shape":"pin","fill":PAINT,"text_color":"#000000"}})",
         "invalid value: integer `4294967296`, expected u32"},
        {"short positional step", env + R"(["step",[0,0],1,1]})",
         "invalid length 3, expected struct StepObj with 9 elements"},
        {"blur without intensity",
         env + R"({"type":"blur","rect":RECT,"shape":"ellipse","mode":{"mode":"gaussian"}}})",
         "missing field `intensity`"},
        {"blur without shape or intensity",
         env + R"({"type":"blur","rect":RECT,"mode":{"mode":"gaussian"}}})",
         "missing field `shape`"},
        {"smart null",
         env + R"({"type":"blur","rect":RECT,"shape":"ellipse","mode":["gaussian"],)"
               R"("intensity":1,"smart":null}})",
         "invalid type: null, expected a boolean"},
        {"simplify kind with a capital",
         env + R"({"type":"simplify","rect":RECT,"kind":"Block","color":"#000000"}})",
         "unknown variant `Block`, expected one of `text_bar`, `block`, `outline`, `circle`"},
        {"spotlight without dim", env + R"({"type":"spotlight","rect":RECT,"shape":"ellipse"}})",
         "missing field `dim`"},
        {"magnify without zoom", env + R"({"type":"magnify","rect":RECT,"shape":"ellipse"}})",
         "missing field `zoom`"},
    });
}

// The shapes in which an enumeration value is accepted inside a kind record.
TEST(ObjectJson, EnumerationValueShapes) {
    // Stops at the value of `shape`, with the other required members already present, so the value
    // under test is the only possible cause of an error.
    const std::string before = R"({"id":1,"kind":{"type":"callout","rect":RECT,"text":"",)"
                               R"("text_style":STYLE,"shape":)";
    struct Case {
        std::string value;
        // Filled when the value must be accepted, empty when it must be refused; `message` is
        // compared only in the second case.
        std::optional<CalloutShape> shape;
        std::string message;
    };
    const Case cases[] = {
        {R"("cloud")", CalloutShape::Cloud, ""},
        {R"({"cloud":null})", CalloutShape::Cloud, ""},
        {R"({"cloud":{}})", CalloutShape::Cloud, ""},
        {R"("\u0070ill")", CalloutShape::Pill, ""},
        {R"("rounded_rectangle")", CalloutShape::RoundedRectangle, ""},
        {R"({"cloud":[]})", {}, "invalid type: sequence, expected unit"},
        {R"({"cloud":5})", {}, "invalid type: integer `5`, expected unit"},
        {R"({"cloud":"x"})", {}, "invalid type: string \"x\", expected unit"},
        {R"({"cloud":{"a":1}})", {}, "invalid type: map, expected unit"},
        {R"({"blob":[]})",
         {},
         "unknown variant `blob`, expected one of `rounded_rectangle`, `rectangle`, `ellipse`, "
         "`cloud`, `thought`, `arrow_box`, `pill`, `underline`"},
        {R"({})", {}, "invalid value: map, expected map with a single key"},
        {R"({"cloud":null,"pill":null})", {}, "invalid value: map, expected map with a single key"},
        {R"(7)", {}, "invalid type: integer `7`, expected string or map"},
        {R"(true)", {}, "invalid type: boolean `true`, expected string or map"},
        {R"(null)", {}, "invalid type: null, expected string or map"},
        {R"(["cloud"])", {}, "invalid type: sequence, expected string or map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The two braces close the kind and the envelope, which `before` has left open.
        const std::string text = fill(before + c.value + "}}");
        if (c.shape) {
            EXPECT_EQ(std::get<CalloutObj>(read_ok(text).kind).shape, *c.shape);
        } else {
            EXPECT_EQ(read_error(text), c.message);
        }
    }
}

// Every value of every enumeration is written as its code and read back.
template <typename E>
void expect_codes_round_trip(const std::string& kind_before, const std::string& kind_after,
                             auto get) {
    // Takes the codes from the enumeration's own table, so a new entry there is tested without a
    // change here.
    for (std::size_t i = 0; i < EnumCodes<E>::codes.size(); ++i) {
        const std::string code(EnumCodes<E>::codes[i]);
        const Object o = read_ok(
            fill(R"({"id":1,"kind":)" + kind_before + "\"" + code + "\"" + kind_after + "}"));
        // The index in the table must equal the numeric value of the enumerator: the code at index
        // 2 has to read back as the value 2. Entries in a different order from the enumeration
        // would fail here.
        EXPECT_EQ(static_cast<std::size_t>(get(o.kind)), i) << code;
        // The pretty form has a blank after the colon and the compact form has none, hence two
        // search texts. The search includes the quotes, so a code that is merely part of a longer
        // one does not match.
        EXPECT_NE(pretty(o).find("\": \"" + code + "\""), std::string::npos) << code;
        EXPECT_NE(compact(o).find("\":\"" + code + "\""), std::string::npos) << code;
    }
}

TEST(ObjectJson, EveryEnumerationCodeRoundTrips) {
    // `kind_before` has to end directly at the tested member's colon, which is why that member
    // comes last. `kind_after` closes the kind, and the helper adds the brace of the envelope.
    expect_codes_round_trip<ShapeKind>(
        R"({"type":"shape","rect":RECT,"shape":)", "}",
        [](const ObjectKind& k) { return std::get<ShapeObj>(k).shape; });
    expect_codes_round_trip<CalloutShape>(
        R"({"type":"callout","rect":RECT,"text":"","text_style":STYLE,"shape":)", "}",
        [](const ObjectKind& k) { return std::get<CalloutObj>(k).shape; });
    expect_codes_round_trip<ImageRole>(
        R"({"type":"image","rect":RECT,"image":["a"],"role":)", "}",
        [](const ObjectKind& k) { return std::get<ImageObj>(k).role; });
    expect_codes_round_trip<HighlightMode>(
        R"({"type":"highlighter","points":[],"color":"#000000","width":1,"mode":)", "}",
        [](const ObjectKind& k) { return std::get<HighlighterObj>(k).mode; });
    // The part common to both step enumerations. Each call adds the other one with a fixed valid
    // code, because both are required.
    const std::string step = R"({"type":"step","center":[0,0],"size":1,"value":1,"fill":PAINT,)"
                             R"("text_color":"#000000",)";
    expect_codes_round_trip<StepSequence>(
        step + R"("shape":"pin","sequence":)", "}",
        [](const ObjectKind& k) { return std::get<StepObj>(k).sequence; });
    expect_codes_round_trip<StepShape>(
        step + R"("sequence":"numbers","shape":)", "}",
        [](const ObjectKind& k) { return std::get<StepObj>(k).shape; });
    expect_codes_round_trip<SimplifyKind>(
        R"({"type":"simplify","rect":RECT,"color":"#000000","kind":)", "}",
        [](const ObjectKind& k) { return std::get<SimplifyObj>(k).kind; });
}

TEST(ObjectJson, StampSourceAndBlurModeErrors) {
    // Ends before the source value; the rows close the kind and the envelope with `}}`.
    const std::string stamp = R"({"id":1,"kind":{"type":"stamp","rect":RECT,"source":)";
    // The intensity is placed before the mode, so that an error can come only from the mode value
    // that each row appends.
    const std::string blur =
        R"({"id":1,"kind":{"type":"blur","rect":RECT,"shape":"ellipse","intensity":1,"mode":)";
    // Both types are tagged objects and refuse a bare string, unlike plain enumerations. Their tag
    // may be a name or an index from 0 to 3; 4 is reported as out of range, but -1 as a wrong
    // type. In the array form the first element is the tag and is not counted: `["emoji","a","b"]`
    // has length 2 where 1 is expected, and `["gaussian",1]` has length 1 where none is allowed.
    // An empty array lacks its tag and therefore reads as a missing field.
    expect_errors({
        {"source as a bare string", stamp + R"("emoji"}})",
         "invalid type: string \"emoji\", expected internally tagged enum StampSource"},
        {"source as null", stamp + R"(null}})",
         "invalid type: null, expected internally tagged enum StampSource"},
        {"source tag with a capital", stamp + R"({"source":"Builtin","id":"check"}}})",
         "unknown variant `Builtin`, expected one of `builtin`, `svg`, `image`, `emoji`"},
        {"source index out of range", stamp + R"({"source":4,"id":"check"}}})",
         "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {"negative source index", stamp + R"({"source":-1,"id":"check"}}})",
         "invalid type: integer `-1`, expected variant identifier"},
        {"source tag twice", stamp + R"({"source":"builtin","source":"svg","id":"c"}}})",
         "duplicate field `source`"},
        {"svg source without svg", stamp + R"({"source":"svg"}}})", "missing field `svg`"},
        {"source without tag", stamp + R"({"id":"check"}}})", "missing field `source`"},
        {"empty source array", stamp + R"([]}})", "missing field `source`"},
        {"emoji array without text", stamp + R"(["emoji"]}})",
         "invalid length 0, expected struct variant StampSource::Emoji with 1 element"},
        {"svg array without text", stamp + R"(["svg"]}})",
         "invalid length 0, expected struct variant StampSource::Svg with 1 element"},
        {"emoji array with two texts", stamp + R"(["emoji","a","b"]}})",
         "invalid length 2, expected 1 element in sequence"},
        {"builtin id twice", stamp + R"({"source":"builtin","id":"a","id":"b"}}})",
         "duplicate field `id`"},
        {"emoji text not a string", stamp + R"({"source":"emoji","text":5}}})",
         "invalid type: integer `5`, expected a string"},
        {"stamp without source", R"({"id":1,"kind":{"type":"stamp","rect":RECT}})",
         "missing field `source`"},
        {"short positional stamp", R"({"id":1,"kind":["stamp",RECT]})",
         "invalid length 1, expected struct StampObj with 3 elements"},
        {"mode as a bare string", blur + R"("gaussian"}})",
         "invalid type: string \"gaussian\", expected internally tagged enum BlurMode"},
        {"mode as a number", blur + R"(2}})",
         "invalid type: integer `2`, expected internally tagged enum BlurMode"},
        {"solid without colour", blur + R"({"mode":"solid"}}})", "missing field `color`"},
        {"colour without mode", blur + R"({"color":"#000000"}}})", "missing field `mode`"},
        {"bad colour text", blur + R"({"mode":"solid","color":"red"}}})", "bad color red"},
        {"colour as a number", blur + R"({"mode":"solid","color":5}}})",
         "invalid type: integer `5`, expected a string"},
        {"values after a mode without data", blur + R"(["gaussian",1]}})",
         "invalid length 1, expected 0 elements in sequence"},
        {"solid array without colour", blur + R"(["solid"]}})",
         "invalid length 0, expected struct variant BlurMode::Solid with 1 element"},
        {"mode index out of range", blur + R"({"mode":4}}})",
         "invalid value: integer `4`, expected variant index 0 <= i < 4"},
    });
}

}  // namespace
