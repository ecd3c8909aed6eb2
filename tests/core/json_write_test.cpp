// Writing records: layout of both forms, number and string texts, and the
// round trip through the reader.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "core/json/json.hpp"
#include "json_fixtures.hpp"

namespace {

using namespace jt;

// The pretty text without white space outside strings.
std::string strip_layout(std::string_view pretty) {
    std::string out;
    // `escaped` covers just the character after a backslash, so the quote in `\"` doesn't end the
    // string, while the one after `\\` does.
    bool in_string = false, escaped = false;
    for (char c : pretty) {
        if (in_string) {
            out.push_back(c);
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        // Drops just the two characters used for layout. A tab or carriage return outside a string
        // would stay and make the comparison with the compact form fail.
        if (c == ' ' || c == '\n') continue;
        // The opening quote is copied below; the closing one is copied by the branch above before
        // it ends the string.
        if (c == '"') in_string = true;
        out.push_back(c);
    }
    return out;
}

// Fills the optional `control` and `shadow`, and takes numbers that need an exponent in the text,
// 1e-7 and 3e13. Alpha 128 has to survive as well, which six colour digits can't express.
Object sample_arrow() {
    Object o;
    o.id = 7;
    ArrowObj a;
    a.start = {1.5f, -2.0f};
    a.end = {0.1f, 1e-7f};
    a.control = Point{3e13f, 0.0f};
    a.stroke = Stroke{Color{255, 0, 0, 128}, 4.0f, DashStyle::DashDot};
    o.kind = a;
    o.shadow = Shadow{Color{0, 0, 0, 255}, 2.5f};
    return o;
}

// Covers the four kinds, with blur twice for a mode with content and one without. Both round trip
// and layout checks run over this list, so a new kind belongs here too.
std::vector<Object> sample_objects() {
    std::vector<Object> v;
    v.push_back(sample_arrow());
    Object stamp;
    stamp.id = 8;
    // Mixes a four-byte character, quotes, a backslash and control characters, which tests the
    // writer's escapes and the string tracking in `strip_layout`.
    stamp.kind = StampObj{Point{1, 2}, Emoji{"\xF0\x9F\x98\x80 \"q\" \\ /\t\n\x01\x1b"},
                          Color{1, 2, 3, 255}};
    stamp.locked = true;
    v.push_back(stamp);
    Object blur;
    // The largest u64. A double can't hold it exactly, so it shows that ids are written and read
    // as integers.
    blur.id = 18446744073709551615u;
    blur.kind = BlurObj{SolidFill{Color{9, 8, 7, 255}}, 12.0f};
    // Float `==` takes -0.0 and 0.0 as equal; the sign itself is pinned by the bit comparison in
    // `FloatTexts`.
    blur.rotation = -0.0f;
    v.push_back(blur);
    Object blur2;
    blur2.kind = BlurObj{Frosted{}, 0.0f};
    v.push_back(blur2);
    Object step;
    // The largest u32; one more is refused by the reader.
    step.kind = StepObj{4294967295u, {}};
    v.push_back(step);
    return v;
}

TEST(JsonWrite, PrettyLayout) {
    Object o;
    o.id = 3;
    o.kind = StepObj{2, {}};
    // Fields at their defaults are written too, an empty optional as `null`. The tag comes first
    // in the kind, whole floats keep `.0`, and an empty list stays on one line.
    EXPECT_EQ(qy::json::to_json(o),
              "{\n"
              "  \"id\": 3,\n"
              "  \"kind\": {\n"
              "    \"type\": \"step\",\n"
              "    \"value\": 2,\n"
              "    \"tags\": []\n"
              "  },\n"
              "  \"rotation\": 0.0,\n"
              "  \"opacity\": 1.0,\n"
              "  \"shadow\": null,\n"
              "  \"locked\": false,\n"
              "  \"hidden\": false\n"
              "}");
    EXPECT_EQ(
        qy::json::to_json(o, qy::json::Form::Compact),
        R"({"id":3,"kind":{"type":"step","value":2,"tags":[]},"rotation":0.0,"opacity":1.0,"shadow":null,"locked":false,"hidden":false})");
    Settings empty;
    // An empty map closes on its own line like an empty list, and the empty name is written out,
    // so reading it back doesn't bring in the reader's default name.
    EXPECT_EQ(qy::json::to_json(empty),
              "{\n  \"theme\": \"System\",\n  \"tools\": {},\n  \"favourites\": [],\n  \"name\": "
              "\"\"\n}");
    EXPECT_EQ(qy::json::to_json(std::vector<std::vector<int>>{{1, 2}, {}}),
              "[\n  [\n    1,\n    2\n  ],\n  []\n]");
}

TEST(JsonWrite, RoundTripsInBothForms) {
    for (const Object& o : sample_objects()) {
        const std::string pretty = qy::json::to_json(o);
        const std::string compact = qy::json::to_json(o, qy::json::Form::Compact);
        SCOPED_TRACE(compact);
        // Both forms must hold the same tokens in the same order and differ in white space alone.
        EXPECT_EQ(compact, strip_layout(pretty));
        EXPECT_EQ(QY_MUST(qy::json::from_json<Object>(pretty)), o);
        EXPECT_EQ(QY_MUST(qy::json::from_json<Object>(compact)), o);
    }
    Settings s;
    s.theme = UiTheme::Light;
    s.tools["pen"] = Stroke{Color{1, 2, 3, 4}, 0.5f, DashStyle::LongDash};
    s.tools["arrow"] = Stroke{};
    s.favourites = sample_objects();
    s.name = "n";
    EXPECT_EQ(QY_MUST(qy::json::from_json<Settings>(qy::json::to_json(s))), s);
    const std::string compact = qy::json::to_json(s, qy::json::Form::Compact);
    EXPECT_EQ(compact, strip_layout(qy::json::to_json(s)));
    EXPECT_EQ(QY_MUST(qy::json::from_json<Settings>(compact)), s);

    // Entries match `texts` by index, so the two arrays must be changed together.
    const HelperResponse responses[] = {
        Cancelled{}, Done{},
        ImageResult{"/a b.png", 2.0f, std::array<float, 2>{1, 2}, std::nullopt},
        std::string("bad helper request: x")};
    const char* texts[] = {
        R"("Cancelled")", R"("Done")",
        R"({"Image":{"path":"/a b.png","scale":2.0,"cursor":[1.0,2.0],"click":null}})",
        R"({"Error":"bad helper request: x"})"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(qy::json::to_json(responses[i], qy::json::Form::Compact), texts[i]);
        // Reads the fixed text and not the writer's output, so a fault shared by both sides can't
        // hide.
        EXPECT_EQ(QY_MUST(qy::json::from_json<HelperResponse>(texts[i])), responses[i]);
    }
}

TEST(JsonWrite, FloatTexts) {
    struct Case {
        float value;
        const char* text;
    };
    // Plain digits run from 1e-6 up to just below 1e13; outside that an exponent is used, with a
    // `+` when it is positive. So 9.999999e12 is written as `9999999000000.0` but 1e13 as `1e+13`.
    // The digits are the short ones that give the same float: `0.1`, not the longer decimal value
    // of the stored number.
    const Case cases[] = {
        {12.0f, "12.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {0.1f, "0.1"},
        {0.3f, "0.3"},
        {4.0f, "4.0"},
        {-20.0f, "-20.0"},
        {0.45f, "0.45"},
        {1e-6f, "0.000001"},
        {1.5e-6f, "0.0000015"},
        {1e-7f, "1e-7"},
        {1.5e-7f, "1.5e-7"},
        {-2.5e-9f, "-2.5e-9"},
        {1e13f, "1e+13"},
        {2e13f, "2e+13"},
        {9.999999e12f, "9999999000000.0"},
        {100000.0f, "100000.0"},
        {16777216.0f, "16777216.0"},
        {3.4028235e38f, "3.4028235e+38"},
        {1.0e-45f, "1e-45"},
        // Non-finite values become the nearest finite ones.
        {std::numeric_limits<float>::quiet_NaN(), "0.0"},
        {std::numeric_limits<float>::infinity(), "3.4028235e+38"},
        {-std::numeric_limits<float>::infinity(), "-3.4028235e+38"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = qy::json::to_json(c.value);
        EXPECT_EQ(text, c.text);
        const float back = QY_MUST(qy::json::from_json<float>(text));
        // NaN and the infinities are written as other numbers, so they can't come back as
        // themselves.
        if (std::isfinite(c.value)) {
            // Compares bits because `==` would let -0.0 come back as 0.0.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(c.value));
        }
    }
    EXPECT_EQ(qy::json::to_json(0.1), "0.1");
    EXPECT_EQ(qy::json::to_json(std::numeric_limits<double>::quiet_NaN()), "0.0");
}

// The step of 851,981 visits 5,042 patterns. The counter has 64 bits because a 32-bit one could
// not reach the end value and would wrap round for ever.
TEST(JsonWrite, EveryFloatBitPatternSampleRoundTrips) {
    // A stride through all 2^32 patterns: the text reads back bit for bit.
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 65537 * 13) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (!std::isfinite(f)) continue;
        const std::string text = qy::json::to_json(f);
        // A point or an exponent marks the text as a floating point number, so a whole value such
        // as 4 can't be written as a bare integer.
        ASSERT_TRUE(text.find('.') != std::string::npos || text.find('e') != std::string::npos)
            << text;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(QY_MUST(qy::json::from_json<float>(text))),
                  static_cast<std::uint32_t>(bits))
            << text;
    }
}

TEST(JsonWrite, StringEscapes) {
    EXPECT_EQ(qy::json::to_json(std::string("\t\n\x01\"\\/\xC3\xA9\x7f\x1b\b\f\r")),
              "\"\\t\\n\\u0001\\\"\\\\/\xC3\xA9\x7f\\u001b\\b\\f\\r\"");
    // Invalid UTF-8 is written as U+FFFD, so the reader takes it back.
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // A sequence cut short gives one U+FFFD for all its bytes, as with E2 82. Where the second
    // byte can't follow the first, each byte gets its own: ED A0 80 would be a surrogate and gives
    // three, F4 90 80 80 lies above U+10FFFF and gives four. The first literal is split because
    // `b` is a hex digit and would be taken into `\xff`.
    const Case cases[] = {
        {"a\xff"
         "b",
         "a" + fffd + "b"},
        {"\xC3", fffd},
        {"\xE2\x82", fffd},
        {"\xE2\x82x", fffd + "x"},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xC0\xAF", fffd + fffd},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
    };
    for (const Case& c : cases) {
        const std::string text = qy::json::to_json(c.in);
        EXPECT_EQ(text, "\"" + c.out + "\"");
        // Compares with `out`, not `in`: replaced bytes are lost, but the written text reads back
        // unchanged.
        EXPECT_EQ(QY_MUST(qy::json::from_json<std::string>(text)), c.out);
    }
}

TEST(JsonWrite, WrittenTextAlwaysReadsBack) {
    // A value read beyond the f32 range or a NaN produced later both write
    // as numbers the reader takes.
    Numbers n = QY_MUST(qy::json::from_json<Numbers>(R"({"f32":1e39})"));
    n.f64 = std::numeric_limits<double>::infinity();
    const Numbers back = QY_MUST(qy::json::from_json<Numbers>(qy::json::to_json(n)));
    EXPECT_EQ(back.f32, std::numeric_limits<float>::max());
    EXPECT_EQ(back.f64, std::numeric_limits<double>::max());
    Object o = sample_arrow();
    // Sets the bad values inside a nested variant and on the outer record, to show that the
    // replacement works at both depths: NaN becomes 0.0 and negative infinity the lowest float.
    std::get<ArrowObj>(o.kind).head_scale = std::nanf("");
    o.rotation = -std::numeric_limits<float>::infinity();
    const Object o2 = QY_MUST(qy::json::from_json<Object>(qy::json::to_json(o)));
    EXPECT_EQ(std::get<ArrowObj>(o2.kind).head_scale, 0.0f);
    EXPECT_EQ(o2.rotation, -std::numeric_limits<float>::max());
}

}  // namespace
