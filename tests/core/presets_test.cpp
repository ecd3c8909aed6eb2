/*
 * Pins the values, labels and JSON form of the capture presets and of the records they are built
 * from: selection, share destination, video options and delay. Each JSON test first fixes the
 * exact text written, then runs a table of inputs through from_json, where an entry either gives
 * the expected value or has to fail. The smaller records come first and the whole preset last,
 * since its text contains theirs. The expected strings depend on key order and default values, so
 * changing either in a record breaks them.
 */
#include "core/model/presets.hpp"
#include "core/json/json.hpp"
#include "core/model/presets_json.hpp"
#include "support/regex.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace qy::core;
using qy::json::Form;
using qy::json::from_json;
using qy::json::to_json;
using S = SelectionKind;
using D = ShareDestination;

// Gives the one-line form, which the tests compare as exact text. Without the Form argument,
// to_json breaks lines and indents by two spaces.
template <class T>
std::string compact(const T& v) {
    return to_json(v, Form::Compact);
}

TEST(SelectionKinds, LabelsAndEquality) {
    EXPECT_EQ(S(S::Region{}).label(), "Region");
    EXPECT_EQ(S(S::AllScreens{}).label(), "All Screens");
    EXPECT_EQ(S(S::FixedRegion{1280, 720}).label(), "Fixed Region 1280\u00D7720");
    EXPECT_EQ(S(S::FixedRegion{0, 0}).label(), "Fixed Region 0\u00D70");
    EXPECT_EQ(S(S::FixedRegion{4294967295u, 1}).label(), "Fixed Region 4294967295\u00D71");
    EXPECT_EQ(S(S::FixedRegion{1280, 720}), S(S::FixedRegion{1280, 720}));
    // Width and height are compared in their places, so a region turned on its side is a different
    // selection.
    EXPECT_NE(S(S::FixedRegion{1280, 720}), S(S::FixedRegion{720, 1280}));
    EXPECT_NE(S(S::FixedRegion{1280, 720}), S(S::Region{}));
}

TEST(SelectionKinds, Json) {
    EXPECT_EQ(compact(S(S::Window{})), R"({"kind":"window"})");
    EXPECT_EQ(compact(S(S::FixedRegion{1280, 720})),
              R"({"kind":"fixed_region","width":1280,"height":720})");
    EXPECT_EQ(to_json(S(S::FixedRegion{1, 2})),
              "{\n  \"kind\": \"fixed_region\",\n  \"width\": 1,\n  \"height\": 2\n}");

    struct Case {
        const char* text;
        std::optional<S> expected;  // none: the read fails
    };
    // An object may list its keys in any order and carry keys its kind has no use for, as the
    // window with a width shows. A repeated key fails even when both values agree, and 4294967296
    // fails because it is one above the 32-bit limit. The array form has the kind first and then
    // the fields in order, and there the length must match exactly: both ["menu",1] and
    // ["fixed_region",3] fail.
    const Case cases[] = {
        {R"({"width":5,"kind":"fixed_region","height":6})", S(S::FixedRegion{5, 6})},
        {R"({"kind":"window","width":5,"height":6})", S(S::Window{})},
        {R"({"kind":"fixed_region","width":4294967295,"height":0})",
         S(S::FixedRegion{4294967295u, 0})},
        {R"({"kind":"fixed_region","width":4294967296,"height":0})", std::nullopt},
        {R"({"kind":"fixed_region","width":5})", std::nullopt},
        {R"({"kind":"fixed_region","width":5,"width":5,"height":1})", std::nullopt},
        {R"({"kind":"Region"})", std::nullopt},
        {R"({"kind":"fixed"})", std::nullopt},
        {R"({"kind":0})", std::nullopt},
        {R"({"kind":"region","kind":"region"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(["fixed_region",3,4])", S(S::FixedRegion{3, 4})},
        {R"(["menu"])", S(S::Menu{})},
        {R"(["menu",1])", std::nullopt},
        {R"(["fixed_region",3])", std::nullopt},
        {R"([])", std::nullopt},
        {R"("region")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = from_json<S>(c.text);
        // This has to stop the test on a mismatch, because the lines after it read the value. The
        // message shows what was read if the text was wrongly accepted, or the error if it was
        // wrongly refused.
        ASSERT_EQ(r.has_value(), c.expected.has_value())
            << (r ? compact(*r) : r.error().to_string());
        if (c.expected) {
            EXPECT_EQ(*r, *c.expected);
        }
    }
    // The message names the kinds in their order.
    auto bad = from_json<S>(R"({"kind":"fixed"})");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().to_string().find("region"), std::string::npos) << bad.error().to_string();
}

TEST(ShareDestinations, LabelsEqualityJson) {
    EXPECT_EQ(D(D::Program{"/usr/bin/gimp --new"}).label(), "Open in /usr/bin/gimp --new");
    EXPECT_EQ(D(D::Ftp{"sftp://h/x", "me"}).label(), "FTP");
    EXPECT_EQ(D(D::Reveal{}).label(), "Show in Folder");
    EXPECT_EQ(D(D::Email{}), D(D::Email{}));
    EXPECT_NE(D(D::Email{}), D(D::Print{}));
    // An absent folder and an empty folder name are different values, so code must not use one for
    // the other.
    EXPECT_NE(D(D::File{std::nullopt, "a", ImageFormat::Png, false}),
              D(D::File{"", "a", ImageFormat::Png, false}));

    // The cases below reuse this value as the expected result of several spellings: folder left
    // out, keys reordered, and the array form.
    const D file = D::File{std::nullopt, "Capture {datetime}", ImageFormat::Png, true};
    EXPECT_EQ(
        compact(file),
        R"({"kind":"file","folder":null,"pattern":"Capture {datetime}","format":"png","ask":true})");
    EXPECT_EQ(compact(D(D::Clipboard{})), R"({"kind":"clipboard"})");

    struct Case {
        const char* text;
        std::optional<D> expected;
    };
    // Only the folder may be left out of a file destination, and it then reads as absent; a
    // missing pattern or ask flag fails. Kind and format names are matched with their case, so
    // "PNG" and "File" are refused. Unknown keys are skipped whatever they hold, as with
    // "extra":[1].
    const Case cases[] = {
        {R"({"kind":"file","pattern":"Capture {datetime}","format":"png","ask":true})", file},
        {R"({"pattern":"Capture {datetime}","format":"png","ask":true,"folder":null,"kind":"file"})",
         file},
        {R"({"kind":"file","pattern":"p","format":"jpeg","ask":false,"extra":[1]})",
         D(D::File{std::nullopt, "p", ImageFormat::Jpeg, false})},
        {R"({"kind":"file","folder":"/x","pattern":"p","format":"png"})", std::nullopt},
        {R"({"kind":"file","folder":"/x","format":"png","ask":true})", std::nullopt},
        {R"({"kind":"file","pattern":"p","format":"PNG","ask":true})", std::nullopt},
        {R"({"kind":"File"})", std::nullopt},
        {R"({"kind":"dropbox"})", std::nullopt},
        {R"({"kind":"clipboard","folder":"/x"})", D(D::Clipboard{})},
        {R"({"kind":"program","program":5})", std::nullopt},
        {R"({"kind":"ftp","url":"ftp://h/","user":""})", D(D::Ftp{"ftp://h/", ""})},
        {R"(["file",null,"Capture {datetime}","png",true])", file},
        {R"(["clipboard"])", D(D::Clipboard{})},
        {R"(["file",null])", std::nullopt},
        {R"(42)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = from_json<D>(c.text);
        ASSERT_EQ(r.has_value(), c.expected.has_value())
            << (r ? compact(*r) : r.error().to_string());
        if (c.expected) {
            EXPECT_EQ(*r, *c.expected);
        }
    }
}

TEST(VideoOptionsRecord, DefaultsEqualityJson) {
    const VideoOptions d;
    // The size is a float and is written as 0.22, not with the digits it would gain when widened
    // to double.
    EXPECT_EQ(
        compact(d),
        R"({"fps":30,"record_cursor":true,"highlight_clicks":true,"microphone":false,)"
        R"("microphone_device":null,"system_audio":false,"webcam":false,"countdown":true,)"
        R"("max_duration_secs":null,"downsample_retina":true,"reduce_noise":false,"webcam_device":0,)"
        R"("webcam_corner":"BottomRight","webcam_size":0.22,"webcam_circular":true,"webcam_border":true})");
    VideoOptions other = d;
    other.downsample_retina = false;
    EXPECT_NE(other, d);
    other = d;
    // A limit of 0 seconds is a set value and differs from having no limit.
    other.max_duration_secs = 0;
    EXPECT_NE(other, d);
    other = d;
    other.webcam_size = std::numeric_limits<float>::quiet_NaN();
    // NaN is unequal to itself, so options holding one never equal even their own copy. A shortcut
    // that compared addresses or raw bytes would break this.
    EXPECT_NE(other, other);

    struct Case {
        const char* text;
        bool ok;
        // Builds the expected options on demand, starting from the defaults and changing one
        // field. It is null in the failing cases, so it may be called only when ok is true.
        VideoOptions (*expected)();
    };
    // Every field may be missing here and then keeps its default, so "{}" and the short array [24]
    // are both valid. The long array has 17 entries for 16 fields and fails. A whole number is
    // accepted for the float size, but 29.97 and -1 are refused for fps. The corner is read by its
    // exact name, also as the single key of an object with a null value.
    const Case cases[] = {
        {"{}", true, [] { return VideoOptions{}; }},
        {R"({"fps":24})", true,
         [] {
             VideoOptions v;
             v.fps = 24;
             return v;
         }},
        {R"({"fps":120})", true,
         [] {
             VideoOptions v;
             v.fps = 120;
             return v;
         }},
        {R"({"microphone_device":null})", true, [] { return VideoOptions{}; }},
        {R"({"webcam_corner":{"TopLeft":null}})", true,
         [] {
             VideoOptions v;
             v.webcam_corner = WebcamCorner::TopLeft;
             return v;
         }},
        {R"({"webcam_size":1})", true,
         [] {
             VideoOptions v;
             v.webcam_size = 1.0f;
             return v;
         }},
        {"[24]", true,
         [] {
             VideoOptions v;
             v.fps = 24;
             return v;
         }},
        {R"({"webcam_corner":"top_left"})", false, nullptr},
        {R"({"webcam_corner":"topleft"})", false, nullptr},
        {R"({"fps":-1})", false, nullptr},
        {R"({"fps":29.97})", false, nullptr},
        {R"({"fps":1,"fps":2})", false, nullptr},
        {"[30,true,true,false,null,false,false,true,null,true,false,0,\"BottomRight\",0.22,true,"
         "true,1]",
         false, nullptr},
        {"true", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = from_json<VideoOptions>(c.text);
        ASSERT_EQ(r.has_value(), c.ok) << (r ? compact(*r) : r.error().to_string());
        if (c.ok) {
            EXPECT_EQ(*r, c.expected());
        }
    }
}

TEST(DelayOptionsRecord, JsonAndTimeLapse) {
    auto r = from_json<DelayOptions>(R"({"enabled":true,"seconds":3})");
    ASSERT_TRUE(r) << r.error().to_string();
    // The two repeat fields may be left out and become no interval and a count of 0, while seconds
    // is required.
    EXPECT_EQ(*r, (DelayOptions{true, 3, std::nullopt, 0}));
    EXPECT_FALSE(r->is_time_lapse());
    EXPECT_FALSE(from_json<DelayOptions>(R"({"enabled":true})"));
    EXPECT_EQ(compact(DelayOptions{}),
              R"({"enabled":false,"seconds":5,"repeat_interval":null,"repeat_count":0})");
    // An interval alone does not make a time lapse: with 30 seconds between shots, a count of 1 is
    // still a single capture and a count of 3 is a series. The enabled flag is false in both, so
    // it plays no part.
    EXPECT_FALSE((DelayOptions{false, 5, 30, 1}).is_time_lapse());
    EXPECT_TRUE((DelayOptions{false, 5, 30, 3}).is_time_lapse());
    // An array may end early if only optional fields are cut off; here the repeat count falls back
    // to 0.
    auto arr = from_json<DelayOptions>("[false,5,30]");
    ASSERT_TRUE(arr) << arr.error().to_string();
    EXPECT_EQ(*arr, (DelayOptions{false, 5, 30, 0}));
}

TEST(CapturePresets, NewAndDefaults) {
    const auto a = CapturePreset::make("", CaptureMode::Image, S(S::Region{}));
    const auto b = CapturePreset::make("x", CaptureMode::Image, S(S::Region{}));
    // The id is a version 4 UUID written without hyphens: 12 + 1 + 3 + 1 + 15 = 32 hex digits,
    // with the thirteenth fixed to 4 and the seventeenth one of 8, 9, a or b.
    EXPECT_TRUE(qy::test::regex_match(a.id, "[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")) << a.id;
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.name, "");
    EXPECT_TRUE(a.copy_to_clipboard);
    EXPECT_EQ(a.delay, (DelayOptions{false, 5, std::nullopt, 0}));

    const auto list = CapturePreset::defaults();
    // The checks below and in the next test pick presets by position, so inserting or moving one
    // means updating these indexes.
    ASSERT_EQ(list.size(), 13u);
    EXPECT_EQ(list[0].name, "All-in-One");
    EXPECT_EQ(list[7].name, "Menu (delayed)");
    EXPECT_EQ(list[12].name, "Region with Shadow");
    std::string letters;
    std::set<std::string> ids;
    for (const auto& p : list) {
        ids.insert(p.id);
        // Presets without a hotkey are passed over. The last character of each hotkey is collected
        // in list order, so the string compared below fixes which keys are used and in what order.
        if (p.hotkey) {
            ASSERT_TRUE(p.hotkey->starts_with("Ctrl+Shift+"));
            letters += p.hotkey->back();
        }
        // Comparing two conditions checks both directions: the named preset has this mode, and no
        // other preset does.
        EXPECT_EQ(p.mode == CaptureMode::Video, p.name == "Screen Video");
        EXPECT_EQ(p.mode == CaptureMode::AllInOne, p.name == "All-in-One");
    }
    EXPECT_EQ(letters, "CSVWET");
    // The set drops duplicates, so 13 entries mean that no two presets share an id.
    EXPECT_EQ(ids.size(), 13u);
    EXPECT_EQ(list[10].selection.label(), "Fixed Region 1280\u00D7720");
    EXPECT_FALSE(list[10].copy_to_clipboard);
    EXPECT_EQ(list[7].delay, (DelayOptions{true, 5, std::nullopt, 0}));
    EXPECT_TRUE(list[8].copy_text_only);
    // The size is asserted first because the next line reads element 0.
    ASSERT_EQ(list[11].share.size(), 1u);
    EXPECT_EQ(list[11].share[0],
              D(D::File{std::nullopt, "Capture {datetime}", ImageFormat::Png, false}));
    EXPECT_EQ(list[11].open_in, OpenIn::None);
    ASSERT_EQ(list[12].effects.size(), 2u);

    // Two lists differ only in their ids.
    auto again = CapturePreset::defaults();
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_NE(again[i].id, list[i].id);
        // The id takes part in equality, so it is copied over before the rest of the two presets
        // is compared.
        again[i].id = list[i].id;
        EXPECT_EQ(again[i], list[i]) << list[i].name;
    }
}

TEST(CapturePresets, JsonReaderRules) {
    // The built-in list survives its pretty form, absent hotkeys and
    // intervals included (written as null, read as absent).
    const auto list = CapturePreset::defaults();
    auto back = from_json<std::vector<CapturePreset>>(to_json(list));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, list);
    const auto& shadow = list[12].effects;
    // Effects are an ordered list, with the corners rounded before the shadow is added.
    EXPECT_EQ(shadow[0], Effect(Effect::RoundCorners{10.0f}));
    EXPECT_EQ(shadow[1], Effect(Effect::Shadow{Color{0, 0, 0, 255}, 0.4f, 0.0f, 8.0f, 16.0f}));

    CapturePreset p = CapturePreset::make("Shot", CaptureMode::Image, S(S::Region{}));
    // make gives a random id, which would make the written text unpredictable, so a fixed one
    // replaces it.
    p.id = "abc";
    const std::string written = compact(p);
    const std::string video = compact(VideoOptions{});
    // A nested record is written exactly as it is on its own, so these two strings can serve both
    // to build the expected text and to find the part to be replaced in it.
    const std::string delay = compact(DelayOptions{});
    EXPECT_EQ(written, R"({"id":"abc","name":"Shot","mode":"image","selection":{"kind":"region"},)"
                       R"("capture_cursor":false,"copy_to_clipboard":true,"open_in":"editor",)"
                       R"("delay":)" +
                           delay + R"(,"effects":[],"share":[],"hotkey":null,"video":)" + video +
                           R"(,"copy_text_only":false})");

    // Returns a copy of the written preset with the first match of from replaced. A match that is
    // not there fails the test, since unchanged text would read back as a valid preset and a case
    // could pass without testing its edit.
    auto edit = [&](std::string_view from, std::string_view to) {
        std::string text = written;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    CapturePreset time_lapse = p;
    time_lapse.delay.repeat_interval = 30;
    struct Case {
        const char* name;
        std::string text;
        std::optional<CapturePreset> expected;  // none: fails
        // The empty default is found in any message, so a case that leaves it out checks only that
        // the read fails.
        const char* error = "";                 // a part of the failure message
    };
    // The hotkey and copy_text_only may be left out, but video may not, even though each field
    // inside it has a default. Keys are matched with their case, so "Name" counts as foreign and
    // the error is about the missing "name". A preset has 13 fields: an array of 12 lacks only
    // copy_text_only and is read with its default, while one of 14 has an entry too many and
    // fails.
    const Case cases[] = {
        {"no hotkey key", edit(R"("hotkey":null,)", ""), p},
        {"no copy_text_only", edit(R"(,"copy_text_only":false)", ""), p},
        {"foreign key", edit(R"("id":"abc",)", R"("id":"abc","comment":[1,{"a":2}],)"), p},
        {"delay without repeats", edit(delay, R"({"seconds":5,"enabled":false})"), p},
        {"interval", edit(R"("repeat_interval":null)", R"("repeat_interval":30)"), time_lapse},
        {"capitalised key", edit(R"("name":)", R"("Name":)"), std::nullopt, "name"},
        {"no video", edit(R"(,"video":)" + video, ""), std::nullopt, "video"},
        {"delay without seconds", edit(R"("seconds":5,)", ""), std::nullopt, "seconds"},
        {"mode Image", edit(R"("mode":"image")", R"("mode":"Image")"), std::nullopt, "Image"},
        {"open_in library", edit(R"("open_in":"editor")", R"("open_in":"library")"), std::nullopt,
         "library"},
        {"repeated key", edit(R"("id":"abc",)", R"("id":"abc","id":"abc",)"), std::nullopt, "id"},
        {"fractional seconds", edit(R"("seconds":5,)", R"("seconds":5.5,)"), std::nullopt},
        {"seconds above u32", edit(R"("seconds":5,)", R"("seconds":4294967296,)"), std::nullopt},
        {"string flag", edit(R"("capture_cursor":false)", R"("capture_cursor":"no")"),
         std::nullopt},
        {"array of 12",
         R"(["abc","Shot","image",{"kind":"region"},false,true,"editor",)" + delay +
             R"(,[],[],null,)" + video + "]",
         p},
        {"array of 14",
         R"(["abc","Shot","image",{"kind":"region"},false,true,"editor",)" + delay +
             R"(,[],[],null,)" + video + ",false,1]",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = from_json<CapturePreset>(c.text);
        ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.text;
        if (c.expected) {
            EXPECT_EQ(*r, *c.expected);
            // What was not ours is gone when written again.
            EXPECT_EQ(compact(*r), compact(*c.expected));
        } else {
            EXPECT_NE(r.error().to_string().find(c.error), std::string::npos)
                << r.error().to_string();
        }
    }
    // One failing preset fails the whole list.
    EXPECT_FALSE(from_json<std::vector<CapturePreset>>("[" + written + "," +
                                                       edit(R"(,"video":)" + video, "") + "]"));
    // On its own, a mode is written as a quoted lower-case name with underscores.
    EXPECT_EQ(compact(CaptureMode::AllInOne), R"("all_in_one")");
}

}  // namespace
