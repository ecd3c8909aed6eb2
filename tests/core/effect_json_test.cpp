/*
 * Pins the JSON form of Effect in both directions: the exact text to_json writes, and the value or
 * error message from_json gives back. Two tables drive the reading tests, one pairing inputs with
 * expected effects and one pairing inputs with expected messages; the JSON of each row goes into
 * SCOPED_TRACE so a failure shows which row broke. Messages are compared word for word after
 * message_of has cut off the position, so a changed wording or a reordered list of names fails
 * here. Round trips rest on Effect's own equality, and several tests pick entries of
 * Effect::defaults() by position, so they also depend on the order of that list.
 */
#include "core/model/effect_json.hpp"
#include "core/json/json.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qy::core;
namespace json = qy::json;

// The message without its " at line L column C" suffix.
std::string message_of(const qy::Error& e) {
    // The last " at line " is the one searched for, so the same words quoted earlier in a message
    // stay. A message without a position is returned whole.
    std::string m = e.to_string();
    const auto at = m.rfind(" at line ");
    return at == std::string::npos ? m : m.substr(0, at);
}

TEST(EffectJson, DefaultsRoundTripWithTheTagFirst) {
    for (const Effect& e : Effect::defaults()) {
        SCOPED_TRACE(e.tag());
        const std::string text = json::to_json(e);
        // rfind with start 0 can match only at the beginning, so this is a starts-with check. It
        // fixes the tag as the first key and the two-space indent of the default form.
        EXPECT_EQ(text.rfind("{\n  \"effect\": \"" + std::string(e.tag()) + "\"", 0), 0u) << text;
        // Every number has to come back as the same float, because the comparison has no
        // tolerance.
        EXPECT_EQ(QY_MUST(json::from_json<Effect>(text)), e);
    }
}

TEST(EffectJson, WrittenForm) {
    // The default form is indented. A whole number such as 4 is written as 4.0, and an opaque
    // colour as six upper-case hex digits without alpha.
    EXPECT_EQ(json::to_json(Effect::defaults()[0]),
              "{\n  \"effect\": \"border\",\n  \"color\": \"#5A5A5A\",\n  \"width\": 4.0\n}");
    // The watermark source is an object of its own with its own tag, "kind", written first just as
    // "effect" is on the outer object.
    EXPECT_EQ(json::to_json(Effect::defaults()[9], json::Form::Compact),
              R"({"effect":"watermark","source":{"kind":"text","text":"CONFIDENTIAL",)"
              R"("color":"#FF0000","size":48.0},"anchor":"center","opacity":0.25,)"
              R"("underlay":false,"tiled":false})");
    // Sides are written as an object with named keys, although reading also takes a plain array of
    // four booleans. The seed is an integer and so has no ".0".
    EXPECT_EQ(json::to_json(Effect::defaults()[2], json::Form::Compact),
              R"({"effect":"edges","style":"torn","sides":{"top":false,"right":false,)"
              R"("bottom":true,"left":false},"size":14.0,"seed":7})");
    // Numbers are written as short float text: 0.45f gives 0.45 and not the longer digits of its
    // double value. Whole numbers keep ".0", very small and very large ones switch to an exponent
    // (with a plus sign when positive), and negative zero keeps its sign.
    const std::pair<float, const char*> numbers[] = {
        {0.45f, "0.45"}, {-20.0f, "-20.0"}, {1e-7f, "1e-7"}, {2e13f, "2e+13"}, {-0.0f, "-0.0"}};
    for (auto [v, text] : numbers)
        EXPECT_EQ(json::to_json(Effect{Effect::RoundCorners{v}}, json::Form::Compact),
                  std::string(R"({"effect":"round_corners","radius":)") + text + "}");
    // The pixels exist only to build the reference. The expected text below holds just the id
    // "logo", so image data never enters the JSON.
    RgbaImage px = QY_MUST(RgbaImage::create(1, 1));
    const Effect picture{
        Effect::Watermark{WatermarkSource{WatermarkImage{ImageRef::with_id("logo", px), 2}},
                          Anchor::BottomRight, 1, true, true}};
    EXPECT_EQ(
        json::to_json(picture, json::Form::Compact),
        R"({"effect":"watermark","source":{"kind":"image","image":{"asset":"logo"},)"
        R"("scale":2.0},"anchor":"bottom_right","opacity":1.0,"underlay":true,"tiled":true})");
}

// Effects are read from objects with keys in any order, or from arrays that hold the tag first and
// then the fields in order.
TEST(EffectJson, AcceptedForms) {
    struct Case {
        const char* json;
        Effect expected;
    };
    // Shared by the first three rows, which spell the same border as a reordered object, as an
    // array, and as an object with the unknown keys "size" and "note", which are skipped.
    const Effect border{Effect::Border{Color{0x11, 0x22, 0x33, 255}, 4}};
    const Case cases[] = {
        {R"({"color":"#112233","width":4,"effect":"border"})", border},
        {R"(["border","#112233",4])", border},
        {R"({"effect":"border","color":"#112233","size":9,"note":{"a":[1]},"width":4.0})", border},
        {R"({"effect":"edges","style":"wave","sides":[true,false,true,false],"size":3})",
         Effect{Effect::Edges{EdgeStyle::Wave, Sides{true, false, true, false}, 3, 0}}},
        {R"(["edges",{"scallop":null},{"top":true,"right":true,"bottom":true,"left":true,"all":1},2])",
         Effect{Effect::Edges{EdgeStyle::Scallop, Sides{true, true, true, true}, 2, 0}}},
        {R"({"effect":"watermark","source":{"size":12,"text":"A","color":"#F00","kind":"text"},"anchor":"top","opacity":0.5})",
         Effect{Effect::Watermark{WatermarkSource{WatermarkText{"A", Color{255, 0, 0, 255}, 12}},
                                  Anchor::Top, 0.5f, false, false}}},
        {R"(["watermark",["text","SAMPLE","#FF0000",12],{"center":{}},1,true])",
         Effect{
             Effect::Watermark{WatermarkSource{WatermarkText{"SAMPLE", Color{255, 0, 0, 255}, 12}},
                               Anchor::Center, 1, true, false}}},
        {R"({"effect":"capture_info","fields":{"user":true,"dimensions":false,"os":false,"url":false,"window_title":false,"application":false,"date_time":true},"position":"\u0074op","background":"#000","text_color":"#FFFFFF80","font_size":1e1})",
         Effect{Effect::CaptureInfo{
             CaptureInfoFields{true, false, false, false, false, false, true}, InfoPosition::Top,
             Color{0, 0, 0, 255}, Color{255, 255, 255, 128}, 10}}},
        {R"(["page_curl","top_left",1])", Effect{Effect::PageCurl{CurlCorner::TopLeft, 1}}},
        {R"({"effect":"filter","filter":"black_and_white"})",
         Effect{Effect::Filter{ColorFilter::BlackAndWhite}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = json::from_json<Effect>(c.json);
        // ASSERT leaves the whole test at the first refused row, because reading *r from an error
        // would be invalid. A wrong value only fails its own row.
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(*r, c.expected);
    }
    // A picture source by index, read as a placeholder with the stored id.
    auto pic = QY_MUST(json::from_json<Effect>(
        R"({"effect":"watermark","source":{"kind":1,"image":{"asset":"x1"},"scale":2,"text":"left over"},"anchor":"left","opacity":1})"));
    // Kind 1 selects the image variant, and the stray "text" key is skipped. img refers into pic,
    // so pic has to stay alive for the checks below.
    const auto& img = std::get<WatermarkImage>(std::get<Effect::Watermark>(pic).source);
    EXPECT_EQ(img.image.id(), "x1");
    EXPECT_EQ(img.image.width(), 1u);
    EXPECT_EQ(img.scale, 2.0f);
}

// Covers what is refused and which fault is named when an input could have several.
TEST(EffectJson, RefusalMessages) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Array lengths in messages leave out the tag: ["shadow","#000",1] has length 2. Too few
    // elements name the struct, too many name the accepted count. A missing field is reported in
    // field order, so {"effect":"border"} names color and not width. Integer 3 is refused as an
    // effect tag although there are twelve effects, while a source "kind" takes index 0 or 1.
    // Nothing is coerced: "4" is not a number, 1 is not a boolean and 7.0 is not a u32. Names
    // match exactly, including case and spaces.
    const Case cases[] = {
        {R"(["round_corners"])",
         "invalid length 0, expected struct variant Effect::RoundCorners with 1 element"},
        {R"(["shadow","#000",1])",
         "invalid length 2, expected struct variant Effect::Shadow with 5 elements"},
        {R"(["border","#000",4,5])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["edges","torn",[true,true,true,true],1,2,3])",
         "invalid length 5, expected 4 elements in sequence"},
        {R"({"effect":"border","width":4})", "missing field `color`"},
        {R"({"effect":"border"})", "missing field `color`"},
        {R"({"effect":"border","color":"#000","width":4,"width":4})", "duplicate field `width`"},
        {R"({"effect":"border","effect":"border","color":"#000","width":4})",
         "duplicate field `effect`"},
        {R"({"color":"#000","width":4})", "missing field `effect`"},
        {"[]", "missing field `effect`"},
        {R"({"effect":"Border","color":"#000","width":4})",
         "unknown variant `Border`, expected one of `border`, `shadow`, `edges`, `perspective`, "
         "`reflection`, `filter`, `color_adjust`, `fade`, `capture_info`, `watermark`, "
         "`page_curl`, `round_corners`"},
        {R"({"effect":3})", "invalid type: integer `3`, expected variant identifier"},
        {R"("border")", "invalid type: string \"border\", expected internally tagged enum Effect"},
        {"null", "invalid type: null, expected internally tagged enum Effect"},
        {"5", "invalid type: integer `5`, expected internally tagged enum Effect"},
        {R"({"effect":"border","color":"#000","width":"4"})",
         "invalid type: string \"4\", expected f32"},
        {R"({"effect":"border","color":"#000","width":null})", "invalid type: null, expected f32"},
        {R"({"effect":"border","color":"red","width":1})", "bad color red"},
        {R"({"effect":"border","color":1,"width":1})",
         "invalid type: integer `1`, expected a string"},
        {R"(["edges","torn",[true,true,true,true],1,-1])",
         "invalid value: integer `-1`, expected u32"},
        {R"(["edges","torn",[true,true,true,true],1,4294967296])",
         "invalid value: integer `4294967296`, expected u32"},
        {R"(["edges","torn",[true,true,true,true],1,7.5])",
         "invalid type: floating point `7.5`, expected u32"},
        {R"(["edges","torn",[true,true,true,true],1,7.0])",
         "invalid type: floating point `7.0`, expected u32"},
        {R"(["edges","Torn",[true,true,true,true],1])",
         "unknown variant `Torn`, expected one of `torn`, `wave`, `sawtooth`, `scallop`"},
        {R"(["edges"," torn",[true,true,true,true],1])",
         "unknown variant ` torn`, expected one of `torn`, `wave`, `sawtooth`, `scallop`"},
        {R"(["edges","",[true,true,true,true],1])",
         "unknown variant ``, expected one of `torn`, `wave`, `sawtooth`, `scallop`"},
        {R"(["edges",{"scallop":1},[true,true,true,true],1])",
         "invalid type: integer `1`, expected unit"},
        {R"(["edges",{"scallop":{"a":1}},[true,true,true,true],1])",
         "invalid type: map, expected unit"},
        {R"(["edges",{"nope":1},[true,true,true,true],1])",
         "unknown variant `nope`, expected one of `torn`, `wave`, `sawtooth`, `scallop`"},
        {R"(["edges",{},[true,true,true,true],1])",
         "invalid value: map, expected map with a single key"},
        {R"(["edges",{"torn":null,"wave":null},[true,true,true,true],1])",
         "invalid value: map, expected map with a single key"},
        {R"(["edges",null,[true,true,true,true],1])", "invalid type: null, expected string or map"},
        {R"(["edges",["torn"],[true,true,true,true],1])",
         "invalid type: sequence, expected string or map"},
        {R"(["capture_info",[true,true,true,true,true,true,true],"middle","#000","#000",1])",
         "unknown variant `middle`, expected `top` or `bottom`"},
        {R"(["page_curl","top",1])",
         "unknown variant `top`, expected one of `top_left`, `top_right`, `bottom_left`, "
         "`bottom_right`"},
        {R"(["fade",[true,true,true],1])",
         "invalid length 3, expected struct Sides with 4 elements"},
        {R"(["fade",[true,true,true,true,true],1])",
         "invalid length 5, expected 4 elements in sequence"},
        {R"(["fade",{"top":true,"top":true,"right":true,"bottom":true,"left":true},1])",
         "duplicate field `top`"},
        {R"(["fade",{"top":true,"bottom":true},1])", "missing field `right`"},
        {R"(["fade",{"top":1,"right":true,"bottom":true,"left":true},1])",
         "invalid type: integer `1`, expected a boolean"},
        {R"(["fade",{"top":"true","right":true,"bottom":true,"left":true},1])",
         "invalid type: string \"true\", expected a boolean"},
        {R"(["fade","all",1])", "invalid type: string \"all\", expected struct Sides"},
        {R"(["capture_info",[true],"top","#000","#000",1])",
         "invalid length 1, expected struct CaptureInfoFields with 7 elements"},
        {R"(["watermark",{"kind":"text","text":"a","color":"#000","size":1},"center",1,1])",
         "invalid type: integer `1`, expected a boolean"},
        {R"(["watermark",{"kind":"Text"},"center",1])",
         "unknown variant `Text`, expected `text` or `image`"},
        {R"(["watermark",{"kind":2},"center",1])",
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {R"(["watermark",{"kind":true},"center",1])",
         "invalid type: boolean `true`, expected variant identifier"},
        {R"(["watermark",{"kind":-1},"center",1])",
         "invalid type: integer `-1`, expected variant identifier"},
        {R"(["watermark",[],"center",1])", "missing field `kind`"},
        {R"(["watermark",{"kind":"text","kind":"image"},"center",1])", "duplicate field `kind`"},
        {R"(["watermark",{"kind":"text","text":"a"},"center",1])", "missing field `color`"},
        {R"(["watermark",{"kind":"text","text":"a","color":"#000","size":"big"},"center",1])",
         "invalid type: string \"big\", expected f32"},
        {R"(["watermark",["text","a"],"center",1])",
         "invalid length 1, expected struct variant WatermarkSource::Text with 3 elements"},
        {R"(["watermark",["image",{"asset":"a"},1,2],"center",1])",
         "invalid length 3, expected 2 elements in sequence"},
        {R"(["watermark","text","center",1])",
         "invalid type: string \"text\", expected internally tagged enum WatermarkSource"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = json::from_json<Effect>(c.json);
        // Stops before error() is read from a result that holds a value.
        ASSERT_FALSE(r);
        // The full text with its position is printed on failure, since the compared message has
        // lost it.
        EXPECT_EQ(message_of(r.error()), c.message) << r.error().to_string();
    }
}

// The reader settles the tag on its own before parsing what follows.
TEST(EffectJson, TagIsReadBeforeTheEntriesBehindIt) {
    // A bad tag fails at once, even though a later entry is malformed JSON.
    auto r = json::from_json<Effect>(R"({"effect":"nope","color":[})");
    ASSERT_FALSE(r);
    // Only the start is compared, so the list of known names after it is left to the refusal
    // table. A syntax error from "[}" would begin differently and fail here.
    EXPECT_EQ(message_of(r.error()).rfind("unknown variant `nope`", 0), 0u)
        << r.error().to_string();
}

TEST(EffectJson, Lists) {
    // An empty list is a valid value, while null is refused and not taken as empty.
    EXPECT_TRUE(QY_MUST(json::from_json<std::vector<Effect>>("[]")).empty());
    auto null_list = json::from_json<std::vector<Effect>>("null");
    ASSERT_FALSE(null_list);
    EXPECT_EQ(message_of(null_list.error()), "invalid type: null, expected a sequence");
    // The first element is valid and the second lacks its radius. One bad element fails the whole
    // list, with the element's own message and no partial result.
    auto bad_second = json::from_json<std::vector<Effect>>(
        R"([{"effect":"round_corners","radius":1},{"effect":"round_corners"}])");
    ASSERT_FALSE(bad_second);
    EXPECT_EQ(message_of(bad_second.error()), "missing field `radius`");
    const auto all = Effect::defaults();
    // Writes and reads all the defaults as one list, which also checks that order and length
    // survive.
    EXPECT_EQ(QY_MUST(json::from_json<std::vector<Effect>>(json::to_json(all))), all);
}

}  // namespace
