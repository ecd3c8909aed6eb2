// Reading records: the messages and positions of every refusal, and what
// the accepted forms read as.

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.hpp"
#include "json_fixtures.hpp"

namespace {

using namespace jt;

// Runs JSON texts through the reader and checks the exact refusal, or the value an accepted text
// gives. `read_error` folds a read into one string, `<ok>` or the error's text, so one table can
// mix accepted and refused inputs. The refusal tests hand a `Case` table to `expect_errors`
// together with the `read_error` of the record type they read. The other tests compare fields with
// known values, or two spellings with one another. A column in a message counts the bytes taken so
// far, so a change in when the reader takes a character shows up as a shifted number.
template <class T>
std::string read_error(std::string_view text) {
    auto r = qy::json::from_json<T>(text);
    if (r) return "<ok>";
    return r.error().to_string();
}

// `message` is compared as a whole, position included; a row whose input should be accepted
// carries `<ok>`.
struct Case {
    const char* input;
    const char* message;
};

// `read` is a plain function pointer, so one loop serves every instance of `read_error`. The input
// becomes a `string_view` by way of `const char*`, which ends at the first zero byte, so a row
// can't hold one inside its text. EXPECT lets the later rows run after a mismatch, and the trace
// names the input that failed.
void expect_errors(const std::vector<Case>& cases, std::string (*read)(std::string_view)) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(read(c.input), c.message);
    }
}

// Gives `start` as an object and `end` as an array, to cover both forms of a point, and leaves out
// `dash`, `head_scale` and `control` so that their defaults can be checked.
constexpr const char* k_arrow =
    R"({"type":"arrow","start":{"x":1,"y":2},"end":[3,4],"stroke":{"color":"#FF0000","width":2}})";

// Columns show when a fault is noticed. In `{"id":1}` the missing `kind` is found at the closing
// brace, column 8. In `{"id":1,"id":2}` the second key ends at column 12 and is refused before its
// value is read. A list or map of the wrong type is reported before its bracket is taken:
// `{"id":[1]}` gives column 6, though `[` is the seventh byte. An integer too big for u64 is read
// as a floating point number, so 18446744073709551616 is a wrong type while -1 is a wrong value.
TEST(JsonRead, RecordMessages) {
    const std::string arrow = k_arrow;
    // For the kind's body the text up to `"kind":` takes 15 bytes. With
    // `{"type":"step","value":-1}`, 26 bytes, the body ends at column 41 and its error is placed
    // at 42, on the outer brace. Faults in the kind's own tag keep their exact place, as with
    // `Arrow` at column 30. In array form the tag is not counted: `["step"]` has length 0. The
    // kind's own tag must be a string, while the buffered `mode` tag may be an index from 0 to 3;
    // 4 is a wrong value but -1 a wrong type.
    expect_errors(
        {
            {R"({"id":1})", "missing field `kind` at line 1 column 8"},
            {R"({"kind":{"type":"step","value":1}})", "missing field `id` at line 1 column 34"},
            {R"({})", "missing field `id` at line 1 column 2"},
            {R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
            {R"({"id":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
            {R"({"id":1.5})",
             "invalid type: floating point `1.5`, expected u64 at line 1 column 9"},
            {R"({"id":"7"})", "invalid type: string \"7\", expected u64 at line 1 column 9"},
            {R"({"id":18446744073709551616})",
             "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 "
             "column 26"},
            {R"({"id":null})", "invalid type: null, expected u64 at line 1 column 10"},
            {R"({"id":true})", "invalid type: boolean `true`, expected u64 at line 1 column 10"},
            {R"({"id":[1]})", "invalid type: sequence, expected u64 at line 1 column 6"},
            {R"({"id":{}})", "invalid type: map, expected u64 at line 1 column 6"},
            {R"(5)", "invalid type: integer `5`, expected struct Object at line 1 column 1"},
            {R"("x")", "invalid type: string \"x\", expected struct Object at line 1 column 3"},
            {R"(null)", "invalid type: null, expected struct Object at line 1 column 4"},
            {R"([])",
             "invalid length 0, expected struct Object with 7 elements at line 1 column 2"},
            {R"([1])",
             "invalid length 1, expected struct Object with 7 elements at line 1 column 3"},
            {R"({"id":1,"rotation":null,"kind":{"type":"step","value":1}})",
             "invalid type: null, expected f32 at line 1 column 23"},
            {R"({"id":1,"locked":1,"kind":{"type":"step","value":1}})",
             "invalid type: integer `1`, expected a boolean at line 1 column 18"},
            // The kind's body is buffered: its errors are placed after it.
            {R"({"id":1,"kind":{"type":"step"}})", "missing field `value` at line 1 column 31"},
            {R"({"id":1,"kind":{"type":"step","value":-1}})",
             "invalid value: integer `-1`, expected u32 at line 1 column 42"},
            {R"({"id":1,"kind":{"type":"step","value":4294967296}})",
             "invalid value: integer `4294967296`, expected u32 at line 1 column 50"},
            {R"({"id":1,"kind":{"type":"step","value":7.5}})",
             "invalid type: floating point `7.5`, expected u32 at line 1 column 43"},
            {R"({"id":1,"kind":{"type":"Arrow"}})",
             "unknown variant `Arrow`, expected one of `arrow`, `stamp`, `blur`, `step` at line 1 "
             "column 30"},
            {R"({"id":1,"kind":{"type":0}})",
             "invalid type: integer `0`, expected variant identifier at line 1 column 24"},
            {R"({"id":1,"kind":{"value":1}})", "missing field `type` at line 1 column 26"},
            {R"({"id":1,"kind":{"type":"step","type":"step"}})",
             "duplicate field `type` at line 1 column 36"},
            {R"({"id":1,"kind":"step"})",
             "invalid type: string \"step\", expected internally tagged enum ObjectKind at line 1 "
             "column 21"},
            {R"({"id":1,"kind":[]})", "missing field `type` at line 1 column 17"},
            {R"({"id":1,"kind":["step"]})",
             "invalid length 0, expected struct variant ObjectKind::Step with 2 elements at line 1 "
             "column 24"},
            {R"({"id":1,"kind":["step",1,[],3]})",
             "invalid length 3, expected 2 elements in sequence at line 1 column 31"},
            // Inside a buffered body, a nested tag may be an index.
            {R"({"id":1,"kind":{"type":"blur","intensity":1,"mode":{"mode":4}}})",
             "invalid value: integer `4`, expected variant index 0 <= i < 4 at line 1 column 63"},
            {R"({"id":1,"kind":{"type":"blur","intensity":1,"mode":{"mode":-1}}})",
             "invalid type: integer `-1`, expected variant identifier at line 1 column 64"},
            {R"({"id":1,"kind":{"type":"blur","intensity":1,"mode":["gaussian",1]}})",
             "invalid length 1, expected 0 elements in sequence at line 1 column 67"},
            {R"({"id":1,"kind":{"type":"blur","intensity":1,"mode":{"mode":2}}})",
             "missing field `color` at line 1 column 63"},
            {R"({"id":1,"kind":{"type":"blur","intensity":1,"mode":{"mode":1.0}}})",
             "invalid type: floating point `1.0`, expected variant identifier at line 1 column 65"},
            {R"({"id":1,"kind":{"type":"blur","intensity":1,"mode":{"mode":"solid","color":"red"}}})",
             "bad color red at line 1 column 83"},
            {R"({"id":1,"kind":{"type":"blur","intensity":1,"mode":"solid"}})",
             "invalid type: string \"solid\", expected internally tagged enum BlurMode at line 1 "
             "column 60"},
            {R"({"id":1,"kind":{"type":"stamp","at":[0,0],"source":["emoji"]}})",
             "invalid length 0, expected struct variant StampSource::Emoji with 1 element at line "
             "1 column 62"},
            {R"({"id":1,"kind":{"type":"stamp","at":[0,0],"source":[3,"A","B"]}})",
             "invalid length 2, expected 1 element in sequence at line 1 column 64"},
            // Plain enums in a buffered body: string or single-key map.
            {R"({"id":1,"kind":{"type":"arrow","start":[0,0],"end":[0,0],"stroke":["#000000",1,5]}})",
             "invalid type: integer `5`, expected string or map at line 1 column 83"},
            {R"({"id":1,"kind":{"type":"arrow","start":[0,0],"end":[0,0],"stroke":["#000000",1,{}]}})",
             "invalid value: map, expected map with a single key at line 1 column 84"},
            {R"({"id":1,"kind":{"type":"arrow","start":[0,0],"end":[0,0],"stroke":["#000000",1,{"dot":[]}]}})",
             "invalid type: sequence, expected unit at line 1 column 92"},
            {R"({"id":1,"kind":{"type":"arrow","start":[0,0],"end":[0,0],"stroke":["#000000",1,"Dot"]}})",
             "unknown variant `Dot`, expected one of `solid`, `dash`, `dot`, `dash_dot`, "
             "`long_dash` at line 1 column 87"},
        },
        &read_error<Object>);
    (void)arrow;
}

// First pins one object to literal values, then checks pairs of texts that must read as equal
// objects.
TEST(JsonRead, AcceptedForms) {
    auto read = [](std::string_view text) { return QY_MUST(qy::json::from_json<Object>(text)); };
    // The joined text is a temporary that lives until this statement ends, long enough for the
    // `string_view` passed to `read`.
    const Object base = read(std::string(R"({"id":5,"kind":)") + k_arrow + "}");
    // Refers into `base`, so `base` has to stay alive and keep its arrow while the checks run.
    // `std::get` throws if the kind was read as something else.
    const auto& arrow = std::get<ArrowObj>(base.kind);
    EXPECT_EQ(arrow.start, (Point{1, 2}));
    EXPECT_EQ(arrow.end, (Point{3, 4}));
    // Six colour digits give alpha 255, and the missing `dash` reads as `Solid`.
    EXPECT_EQ(arrow.stroke, (Stroke{Color{255, 0, 0, 255}, 2.0f, DashStyle::Solid}));
    // This and the two checks below cover keys the text doesn't have: a default of 3.0, an empty
    // optional, and a default of 1.0 on the outer record.
    EXPECT_EQ(arrow.head_scale, 3.0f);
    EXPECT_FALSE(arrow.control);
    EXPECT_EQ(base.opacity, 1.0f);

    // `a` holds the unusual spelling and `b` the usual one in nearly all rows; equality is what
    // counts, so the order carries no meaning.
    struct Same {
        const char* a;
        const char* b;
    };
    // A positional record fills fields in order. In `[5,["step",2],1,0.5]` the values go to `id`,
    // `kind`, `rotation` and `opacity`, and the other three of the seven fields take their
    // defaults; inside the kind, 2 goes to `value` and `tags` is left off. A tag that comes last
    // works because the body is held back until the tag is known. Unknown keys may repeat, unlike
    // known ones, and they are skipped inside a variant too: `text` is ignored for a `builtin`
    // source, even as a number.
    const Same same[] = {
        // Tag last reads as tag first; unknown keys of any shape are skipped, also twice.
        {R"({"id":5,"kind":{"start":[1,2],"end":[3,4],"stroke":["#FF0000",2],"type":"arrow"}})",
         R"({"id":5,"kind":{"type":"arrow","start":[1,2],"end":[3,4],"stroke":["#FF0000",2]}})"},
        {R"({"zz":{"a":[1,{"b":null}]},"id":5,"zz":3,"kind":{"type":"step","value":1,"q":[]}})",
         R"({"id":5,"kind":{"type":"step","value":1}})"},
        // null and a missing key give the same empty optional.
        {R"({"id":5,"shadow":null,"kind":{"type":"step","value":1}})",
         R"({"id":5,"kind":{"type":"step","value":1}})"},
        // A float field takes an integer; a positional record with defaults left off.
        {R"([5,["step",2],1,0.5])",
         R"({"id":5,"kind":{"type":"step","value":2},"rotation":1.0,"opacity":0.5})"},
        // Single-key object forms of enum values, straight and buffered.
        {R"({"id":1,"kind":{"type":"arrow","start":[0,0],"end":[0,0],"stroke":["#000000",1,{"dot":null}]}})",
         R"({"id":1,"kind":{"type":"arrow","start":[0,0],"end":[0,0],"stroke":["#000000",1,"dot"]}})"},
        {R"({"id":1,"kind":{"type":"arrow","start":[0,0],"end":[0,0],"stroke":["#000000",1,{"dot":{}}]}})",
         R"({"id":1,"kind":{"type":"arrow","start":[0,0],"end":[0,0],"stroke":["#000000",1,"dot"]}})"},
        // Index tags and array forms inside a buffered body.
        {R"({"id":1,"kind":{"type":"stamp","at":[0,0],"source":[3,"A"]}})",
         R"({"id":1,"kind":{"type":"stamp","at":[0,0],"source":{"source":"emoji","text":"A"}}})"},
        {R"({"id":1,"kind":{"type":"stamp","at":[0,0],"source":{"id":"check","source":"builtin","text":1}}})",
         R"({"id":1,"kind":{"type":"stamp","at":[0,0],"source":{"source":"builtin","id":"check"}}})"},
        {R"({"id":1,"kind":{"type":"blur","intensity":1,"mode":["gaussian"]}})",
         R"({"id":1,"kind":{"type":"blur","intensity":1,"mode":{"mode":"gaussian","x":[1,2]}}})"},
        // Escaped keys and values compare after unescaping.
        {R"({"\u0069d":5,"kind":{"type":"st\u0065p","value":1}})",
         R"({"id":5,"kind":{"type":"step","value":1}})"},
    };
    // Both sides go through the same reader, so this shows that two forms agree; the literal
    // values are pinned by the checks at the top of the test.
    for (const Same& s : same) {
        SCOPED_TRACE(s.a);
        EXPECT_EQ(read(s.a), read(s.b));
    }
}

// `theme` and the `dash` of a tool are read straight from the text, with no tagged body around
// them, and their refusals differ from the buffered ones. `{}` gives `expected value` here but
// `expected map with a single key` in a buffered body, and 5 gives `expected value` instead of
// `invalid type`.
TEST(JsonRead, StraightEnumForms) {
    // Straight reads point at the fault itself: `"white"` ends at column 32, and the second
    // favourite lacks its `kind` at its own closing brace, column 65, not at the end of the list.
    // A second key in an enum object is reported at the end of the first value, column 21, because
    // the comma after it has been looked at but not taken.
    expect_errors(
        {
            {R"({"theme":"Dark"})", "<ok>"},
            {R"({"theme":{"Light":null}})", "<ok>"},
            {R"({"theme":"dark"})",
             "unknown variant `dark`, expected one of `Dark`, `Light`, `System` at line 1 column "
             "15"},
            {R"({"theme":{}})", "expected value at line 1 column 11"},
            {R"({"theme":{"Dark":{}}})", "invalid type: map, expected unit at line 1 column 17"},
            {R"({"theme":{"Dark":null,"Light":null}})", "expected value at line 1 column 21"},
            {R"({"theme":5})", "expected value at line 1 column 10"},
            {R"({"theme":null})", "expected value at line 1 column 10"},
            {R"({"tools":{"pen":{"color":"#FFFFFF","width":1,"dash":"dash_dot"}},"tools":{}})",
             "duplicate field `tools` at line 1 column 72"},
            {R"({"tools":{"pen":{"color":"white","width":1}}})",
             "bad color white at line 1 column 32"},
            {R"({"tools":[]})", "invalid type: sequence, expected a map at line 1 column 9"},
            {R"({"favourites":null})",
             "invalid type: null, expected a sequence at line 1 column 18"},
            {R"({"favourites":[{"id":1,"kind":{"type":"step","value":1}},{"id":2}]})",
             "missing field `kind` at line 1 column 65"},
        },
        &read_error<Settings>);
    // The ban on duplicates holds for fields of a record, such as `tools` in the table above, and
    // not for keys of a map. The two `pen` entries leave one, with the width 2 of the later entry.
    // The first one also shows that eight colour digits are accepted.
    const Settings s = QY_MUST(qy::json::from_json<Settings>(
        R"({"tools":{"pen":{"color":"#FFFFFF80","width":1,"dash":"dash_dot"},"pen":{"color":"#000000","width":2}}})"));
    // Stops here on a wrong size, since `at` below throws if `pen` is missing.
    ASSERT_EQ(s.tools.size(), 1u);
    EXPECT_EQ(s.tools.at("pen").width, 2.0f);
    // The default for a missing key is set for reading and differs from a plain `Settings{}`,
    // whose name is empty, as the write test's layout check shows.
    EXPECT_EQ(s.name, "default");
    EXPECT_EQ(s.theme, UiTheme::System);
}

TEST(JsonRead, SyntaxMessagesAndPositions) {
    expect_errors(
        {
            {"", "EOF while parsing a value at line 1 column 0"},
            {"{", "EOF while parsing an object at line 1 column 1"},
            {"{\"u8\"", "EOF while parsing an object at line 1 column 5"},
            {"{\"u8\":", "EOF while parsing a value at line 1 column 6"},
            {"{\"u8\" 1}", "expected `:` at line 1 column 7"},
            {"{\"u8\":1 \"u16\":2}", "expected `,` or `}` at line 1 column 9"},
            {"{\"u8\":1,}", "trailing comma at line 1 column 9"},
            {"{\"u8\":1,\n  5:1}", "key must be a string at line 2 column 3"},
            {"{\"zz\":[1 2]}", "expected `,` or `]` at line 1 column 10"},
            {"{\"zz\":[1,]}", "trailing comma at line 1 column 10"},
            {"{\"zz\":[1", "EOF while parsing a list at line 1 column 8"},
            {"{\"zz\":tru}", "expected ident at line 1 column 10"},
            {"{\"zz\":nul", "EOF while parsing a value at line 1 column 9"},
            {"{\"zz\":x}", "expected value at line 1 column 7"},
            {"{\"zz\":\"ab", "EOF while parsing a string at line 1 column 9"},
            {"{\"zz\":\"a\\qb\"}", "invalid escape at line 1 column 10"},
            {"{\"zz\":\"\\u12\"}", "invalid escape at line 1 column 13"},
            {"{\"zz\":\"\\u12", "EOF while parsing a string at line 1 column 11"},
            {"{\"zz\":\"\\u12G4\"}", "invalid escape at line 1 column 13"},
            {"{\"zz\":01}", "invalid number at line 1 column 8"},
            {"{\"zz\":-}", "invalid number at line 1 column 8"},
            {"{\"zz\":1.}", "invalid number at line 1 column 9"},
            {"{\"zz\":1.", "EOF while parsing a value at line 1 column 8"},
            {"{\"zz\":1e+}", "invalid number at line 1 column 10"},
            {"{\"f64\":1e400}", "number out of range at line 1 column 12"},
            {"{} x", "trailing characters at line 1 column 4"},
            {"{}{}", "trailing characters at line 1 column 3"},
            {"{} \t\r\n ", "<ok>"},
            {"{\"u8\":256}", "invalid value: integer `256`, expected u8 at line 1 column 9"},
            {"{\"u16\":65536}", "invalid value: integer `65536`, expected u16 at line 1 column 12"},
            {"{\"i32\":-2147483649}",
             "invalid value: integer `-2147483649`, expected i32 at line 1 column 18"},
            {"{\"i64\":-9223372036854775808}", "<ok>"},
            {"{\"i64\":9223372036854775808}",
             "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
            {"{\"u32\":-0}",
             "invalid type: floating point `-0.0`, expected u32 at line 1 column 9"},
            {"{\"u32\":1e3}",
             "invalid type: floating point `1000.0`, expected u32 at line 1 column 10"},
            {"{\"f32\":\"1\"}", "invalid type: string \"1\", expected f32 at line 1 column 10"},
            {"{\"f32\":1e-400,\"f64\":-1e-400}", "<ok>"},
        },
        &read_error<Numbers>);
}

// Uses `Settings` because `name` is a known string field, so its text is decoded and kept.
TEST(JsonRead, StringMessages) {
    expect_errors(
        {
            {"{\"name\":\"\\ud800\"}", "unexpected end of hex escape at line 1 column 16"},
            {"{\"name\":\"\\ud800\\n\"}", "unexpected end of hex escape at line 1 column 17"},
            {"{\"name\":\"\\ud800\\u0041\"}",
             "lone leading surrogate in hex escape at line 1 column 21"},
            {"{\"name\":\"\\udc00\"}", "lone leading surrogate in hex escape at line 1 column 15"},
            {"{\"name\":\"a\tb\"}",
             "control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
             "11"},
            {"{\"name\":\"a\xff\"}", "invalid unicode code point at line 1 column 12"},
            {"{\"name\":\"a\xc3\"}", "invalid unicode code point at line 1 column 12"},
            {"{\"name\":\"\\ud83d\\ude00\\u00e9\\/\"}", "<ok>"},
            {"{\"name\":5}", "invalid type: integer `5`, expected a string at line 1 column 9"},
            {"{\"name\":[]}", "invalid type: sequence, expected a string at line 1 column 8"},
        },
        &read_error<Settings>);
    EXPECT_EQ(
        QY_MUST(qy::json::from_json<Settings>(R"({"name":"\ud83d\ude00\u00e9\/\"\\\b"})")).name,
        "\xF0\x9F\x98\x80\xC3\xA9/\"\\\b");
}

// Integers at the ends of their ranges must arrive exactly, so they can't pass through a double on
// the way. A number that fits a double but not an f32 is clamped, not refused.
TEST(JsonRead, NumbersNarrowAndSaturate) {
    const Numbers n = QY_MUST(qy::json::from_json<Numbers>(
        R"({"u64":18446744073709551615,"i64":-9223372036854775808,"f32":1e39,"f64":5})"));
    EXPECT_EQ(n.u64, UINT64_MAX);
    EXPECT_EQ(n.i64, INT64_MIN);
    // 1e39 lies above the largest float, about 3.4e38, and reads as that largest value instead of
    // infinity. This keeps the field finite.
    EXPECT_EQ(n.f32, 3.4028235e38f);
    EXPECT_EQ(n.f64, 5.0);
    EXPECT_EQ(QY_MUST(qy::json::from_json<Numbers>(R"({"f32":-1e300})")).f32, -3.4028235e38f);
    // Narrowing must give the same float as the compiler's own `0.3f`.
    EXPECT_EQ(QY_MUST(qy::json::from_json<Numbers>(R"({"f32":0.3})")).f32, 0.3f);
}

TEST(JsonRead, DepthLimit) {
    // Builds an object around `levels - 1` nested lists, so the object itself counts as the first
    // level.
    auto nested = [](int levels) {
        std::string s = "{\"zz\":";
        for (int i = 1; i < levels; ++i) s += '[';
        for (int i = 1; i < levels; ++i) s += ']';
        return s + "}";
    };
    // 127 levels are allowed and the 128th is refused as it opens: 6 bytes of `{"zz":` and 127
    // brackets give column 133. Skipped values count too, as `zz` is an unknown key.
    EXPECT_EQ(read_error<Numbers>(nested(127)), "<ok>");
    EXPECT_EQ(read_error<Numbers>(nested(128)), "recursion limit exceeded at line 1 column 133");
    // Input this deep must end in an error and not exhaust the stack. The first 24 characters are
    // the message without its position.
    EXPECT_EQ(read_error<Numbers>(nested(100000)).substr(0, 24), "recursion limit exceeded");
    // Buffered bodies count the same levels.
    std::string deep = R"({"id":1,"kind":{"type":"step","value":1,"q":)";
    // The brackets are left open on purpose: the limit has to strike before the text ends, or the
    // result would be an EOF error.
    for (int i = 0; i < 130; ++i) deep += '[';
    EXPECT_EQ(read_error<Object>(deep).substr(0, 24), "recursion limit exceeded");
}

// `read_json` fills an existing object, and a failed read must leave it as it was.
TEST(JsonRead, FailedReadLeavesValueUntouched) {
    Settings s;
    s.name = "mine";
    s.tools["pen"] = Stroke{Color{1, 2, 3, 255}, 4.0f, DashStyle::Dot};
    const Settings before = s;
    // The text gives a valid `name` before the stroke that lacks its `width`, so a reader that
    // wrote fields straight into `s` would already have replaced `mine`.
    auto r = qy::json::read_json(R"({"name":"other","tools":{"pen":{"color":"#000000"}}})", s);
    // Must stop here on success, because the next line asks for the error.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "missing field `width` at line 1 column 50");
    EXPECT_EQ(s, before);
}

TEST(JsonRead, ManyUnknownKeysStayLinear) {
    // 200k unknown keys, repeated: only known keys are tracked.
    std::string text = "{";
    // Makes about 3.4 million bytes from seven key names. Keeping a record of unknown keys would
    // cost time, and refusing their repeats would fail the read. The nested values have to be
    // walked to find where they end.
    for (int i = 0; i < 200000; ++i) text += "\"k" + std::to_string(i % 7) + "\":[1,{\"a\":2}],";
    // Follows the comma left by the last round, which keeps the text valid, and shows that a known
    // key is still found after all the others.
    text += "\"u8\":3}";
    EXPECT_EQ(QY_MUST(qy::json::from_json<Numbers>(text)).u8, 3);
}

// The variant's name stands outside its content: a bare string, or an object with that single key.
// `Done` and `Cancelled` carry no data, so the string is enough, and `null` is their content in
// object form.
TEST(JsonRead, ExternallyTaggedResponses) {
    using R = HelperResponse;
    // Returns the result unopened, so `img` below can be tested before it is used. The one-line
    // checks read from a temporary result, which lives until the statement ends.
    auto read = [](std::string_view t) { return qy::json::from_json<R>(t); };
    EXPECT_TRUE(std::holds_alternative<Done>(*read(R"("Done")")));
    EXPECT_TRUE(std::holds_alternative<Done>(*read(R"({"Done":null})")));
    EXPECT_TRUE(std::holds_alternative<Cancelled>(*read(R"( "Cancelled" )")));
    EXPECT_EQ(std::get<std::string>(*read(R"({"Error":"no"})")), "no");
    const auto img = read(R"({"Image":{"path":"/t/a.png","scale":2,"cursor":[3,4.5]}})");
    ASSERT_TRUE(img) << img.error().to_string();
    EXPECT_EQ(std::get<ImageResult>(*img).cursor, (std::array<float, 2>{3.0f, 4.5f}));
    EXPECT_FALSE(std::get<ImageResult>(*img).click);
    // A fixed-size array reports too few and too many elements differently. `[1]` for `cursor` is
    // an invalid length at its closing bracket, column 43, while `[1,2,3]` gives `trailing
    // characters` at the third element, column 46. `Image` as a bare string names a known variant
    // but lacks the content it needs, so it isn't an unknown variant.
    expect_errors(
        {
            {R"("Image")",
             "invalid type: unit variant, expected newtype variant at line 1 column 7"},
            {R"("Select")",
             "unknown variant `Select`, expected one of `Cancelled`, `Done`, `Image`, `Error` at "
             "line 1 column 8"},
            {R"({"Done":null,"Image":1})", "expected value at line 1 column 12"},
            {R"({"Done":null)", "EOF while parsing an object at line 1 column 12"},
            {R"(5)", "expected value at line 1 column 1"},
            {R"({"Image":{"path":"a","scale":1,"cursor":[1]}})",
             "invalid length 1, expected an array of length 2 at line 1 column 43"},
            {R"({"Image":{"path":"a","scale":1,"cursor":[1,2,3]}})",
             "trailing characters at line 1 column 46"},
            {R"({"Image":{"path":"a","scale":1,"click":[1,2,3]}})",
             "trailing characters at line 1 column 45"},
            {R"({"Image":{"path":"a"}})", "missing field `scale` at line 1 column 21"},
            {"", "EOF while parsing a value at line 1 column 0"},
        },
        &read_error<R>);
}

}  // namespace
