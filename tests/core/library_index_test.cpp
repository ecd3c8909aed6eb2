// The index file: its exact bytes, what the reader takes and fills in, and
// how bad or unsafe records are left out one by one.

#include "core/library/index.hpp"
#include "library_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using namespace library_test;
using qy::core::CaptureType;
using qy::core::library::index_to_json;
using qy::core::library::IndexRead;
using qy::core::library::ItemKind;
using qy::core::library::read_index;

// QY_TEST_DATA_DIR has to expand to a string naming the test data folder; the golden index is kept
// in its library subfolder.
const fs::path k_golden = fs::path(QY_TEST_DATA_DIR) / "library";

// One item of every capture type, with every field used somewhere.
std::vector<LibraryItem> every_type() {
    std::vector<LibraryItem> items;
    // The loop casts 0 to 14 straight to CaptureType, so it leans on fifteen enumerators numbered
    // without gaps. A further type needs a higher bound here and a rewritten golden file.
    for (int t = 0; t < 15; ++t) {
        const auto type = static_cast<CaptureType>(t);
        // The id is t + 1 in 32 hex digits, so t = 9 ends in 0a. Ids must differ, because the
        // reader drops a second record of the same id.
        LibraryItem it = item(fmt::format("{:032x}", t + 1), "2025-03-04T21:05:07+01:00");
        it.capture_type = type;
        // The path was already built by item(), so moving the time leaves the folder alone: t = 3
        // gives 00:05:07 on 5 March, still under Captures/2025-03.
        it.created.unix_seconds += t * 3600;
        // The four cases need zero, three, nine and six fraction digits in turn: nothing, .5 s,
        // one nanosecond and .123456 s.
        it.created.nanoseconds = t % 4 == 1 ? 500'000'000u : t % 4 == 2 ? 1u : t % 4 == 3 ? 123'456'000u : 0u;
        it.modified = at("2025-03-05T08:00:00Z");
        if (type == CaptureType::Video || type == CaptureType::Webcam) {
            it.kind = ItemKind::Video;
            // A new extension still needs the month folder and the id as the file's stem; the
            // reader refuses a record whose file is not named after its own id.
            it.file = "Captures/2025-03/" + it.id + ".mp4";
            it.duration_secs = 12.5f;
        }
        if (type == CaptureType::StepCapture) {
            it.kind = ItemKind::Gif;
            it.file = "Captures/2025-03/" + it.id + ".gif";
            // 0.1 has no exact binary form, unlike 12.5 above, so the round trip holds only if the
            // written digits lead back to the same float.
            it.duration_secs = 0.1f;
        }
        if (t % 3 == 0) it.app_name = "Terminal";
        // The quotes and the tab must be escaped in JSON, and the dash and accented letters take
        // several bytes in UTF-8.
        if (t % 3 == 1) it.window_title = "Notes \"draft\" — ünïcödé\ttab";
        if (t % 5 == 0) it.url = "https://www.example.org/a?b=c";
        if (t % 2 == 0) it.tags = {"work", "Ärger"};
        it.flagged = t % 4 == 0;
        it.pinned = t % 7 == 0;
        it.width = 1920 + static_cast<std::uint32_t>(t);
        // Heights count down from the largest 32-bit value, so t = 0 writes 4294967295, the last
        // number the reader can take for this field.
        it.height = 4'294'967'295u - static_cast<std::uint32_t>(t);
        // A negative offset with a half hour checks the sign and the minutes: -05:30 is -(5 * 3600
        // + 30 * 60) = -19800 seconds.
        if (t == 6) it.trashed = at("2025-03-06T10:00:00.250-05:30");
        // An empty name is not the same as no name; it must come back as an empty string and not
        // as null.
        if (t == 8) it.name = "";
        if (t == 9) it.name = "My capture";
        items.push_back(std::move(it));
    }
    return items;
}

TEST(LibraryIndex, EmptyIndexIsTwoBrackets) {
    EXPECT_EQ(index_to_json({}), "[]");
    // JSON white space before, inside and after the brackets is no fault and adds no record.
    const IndexRead back = read_index(" \r\n\t[ ]\n ");
    EXPECT_TRUE(back.complete());
    EXPECT_TRUE(back.items.empty());
}

TEST(LibraryIndex, OneRecordHasEveryKeyInOrderWithNulls) {
    LibraryItem it = item("0123456789abcdef0123456789abcdef", "2025-03-04T21:05:07.123456789+01:00");
    it.modified = at("2025-03-04T20:05:08Z");
    // The text is compared byte for byte: two-space indents, empty optionals written as null, and
    // no line break after the last bracket. The created time keeps its +01:00 because at() stores
    // the written offset, while offset 0 is written as Z.
    const std::string expected = R"([
  {
    "id": "0123456789abcdef0123456789abcdef",
    "file": "Captures/2025-03/0123456789abcdef0123456789abcdef.qyproj",
    "kind": "image",
    "created": "2025-03-04T21:05:07.123456789+01:00",
    "modified": "2025-03-04T20:05:08Z",
    "capture_type": "region",
    "app_name": null,
    "window_title": null,
    "url": null,
    "tags": [],
    "flagged": false,
    "pinned": false,
    "width": 640,
    "height": 480,
    "duration_secs": 0.0,
    "trashed": null,
    "name": null
  }
])";
    EXPECT_EQ(index_to_json({it}), expected);
}

TEST(LibraryIndex, EveryCaptureTypeMatchesTheGoldenFileAndRoundTrips) {
    const ZoneGuard zone("UTC");
    const std::vector<LibraryItem> items = every_type();
    const std::string text = index_to_json(items);
    // With this variable set to anything, even an empty value, the golden file is written first
    // and the comparison below then reads back the same bytes. Look through the changed file
    // before keeping it.
    if (std::getenv("QY_UPDATE_GOLDEN")) write_file(k_golden / "every_type.json", text);
    EXPECT_EQ(text, read_file(k_golden / "every_type.json"));

    // Read in UTC, every time comes back as the same instant in offset 0;
    // everything else is kept exactly.
    const IndexRead back = read_index(text);
    // The failure text reads skipped[0] when there is no file error, which relies on an incomplete
    // read having one or the other.
    ASSERT_TRUE(back.complete()) << (back.error ? *back.error : back.skipped[0].reason);
    ASSERT_EQ(back.items.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        LibraryItem expected = items[i];
        expected.created.utc_offset = 0;
        expected.modified.utc_offset = 0;
        if (expected.trashed) expected.trashed->utc_offset = 0;
        EXPECT_EQ(back.items[i], expected);
    }
}

TEST(LibraryIndex, MissingOptionalKeysTakeDefaultsAndAreWrittenBack) {
    const ZoneGuard zone("UTC");
    // Keys absent here, such as tags and trashed, and keys given as null, such as app_name, must
    // end in the same defaults. The unknown key holds nested values, so the reader has to skip a
    // whole subtree.
    const std::string text = R"([{"id":"a1","file":"Captures/2025-03/a1.qyproj","kind":"gif",
        "created":"2025-03-04T21:05:07Z","modified":"2025-03-04T21:05:07Z","width":3,"height":4,
        "app_name":null,"unknown":{"deep":[1,{"x":null}]},"name":null}])";
    const IndexRead back = read_index(text);
    ASSERT_TRUE(back.complete());
    ASSERT_EQ(back.items.size(), 1u);
    const LibraryItem& it = back.items[0];
    EXPECT_EQ(it.kind, ItemKind::Gif);
    EXPECT_EQ(it.capture_type, CaptureType::Region);
    EXPECT_TRUE(it.tags.empty());
    EXPECT_FALSE(it.flagged || it.pinned || it.app_name || it.window_title || it.url ||
                 it.trashed || it.name);
    EXPECT_EQ(it.duration_secs, 0.0f);
    const std::string again = index_to_json(back.items);
    // Unknown keys are not carried along: reading and writing an index drops them.
    EXPECT_EQ(again.find("unknown"), std::string::npos);
    EXPECT_NE(again.find("\"trashed\": null,\n    \"name\": null\n  }"), std::string::npos) << again;
}

TEST(LibraryIndex, BadRecordsAreLeftOutOneByOneWithTheReadersMessage) {
    const std::string good = R"({"id":"ok","file":"Captures/2025-03/ok.qyproj","kind":"image",
        "created":"2025-03-04T21:05:07Z","modified":"2025-03-04T21:05:07Z","width":1,"height":1})";
    // The piece must occur in the good record exactly as given. If it does not, find() returns
    // npos and erase() throws, so a stale pattern stops the test; replaced() below behaves
    // likewise.
    auto without = [&](std::string_view key_and_value) {
        std::string s = good;
        s.erase(s.find(key_and_value), key_and_value.size());
        return s;
    };
    // Takes off the closing brace, appends a comma and the extra members, and closes the object
    // again.
    auto with = [&](std::string_view extra) {
        return good.substr(0, good.size() - 1) + "," + std::string(extra) + "}";
    };
    struct Case {
        const char* name;
        std::string record;
        const char* reason;  // a piece of the message
    };
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::string path = "Captures/2025-03/ok.qyproj";
    // The records reuse the id "ok" of the good record before them, yet the expected reason is
    // their own fault, so the duplicate check comes last. An unsafe id is named before the file
    // that no longer matches it. With both sizes absent, width is the one named.
    const Case cases[] = {
        {"no height", without(R"(,"height":1)"), "missing field `height`"},
        {"no width nor height", without(R"(,"width":1,"height":1)"), "missing field `width`"},
        {"no id", without(R"("id":"ok",)"), "missing field `id`"},
        {"duplicate", with(R"("pinned":true,"pinned":false)"), "duplicate field `pinned`"},
        {"capital kind", replaced(R"("kind":"image")", R"("kind":"Image")"), "unknown variant `Image`"},
        {"newer capture type", with(R"("capture_type":"hologram")"), "hologram"},
        {"null width", replaced(R"("width":1)", R"("width":null)"), "invalid type"},
        {"negative width", replaced(R"("width":1)", R"("width":-1)"), "integer `-1`, expected u32"},
        {"fractional height", replaced(R"("height":1)", R"("height":1.5)"), "floating point `1.5`, expected u32"},
        {"huge width", replaced(R"("width":1)", R"("width":4294967296)"), "expected u32"},
        {"null tags", with(R"("tags":null)"), "invalid type"},
        {"bad date", with(R"("trashed":"yesterday")"), "invalid characters"},
        {"not an object", "42", "invalid type"},
        {"absolute file", replaced(path, "/etc/passwd"), "unsafe file"},
        {"parent file", replaced(path, "Captures/../../x"), "unsafe file"},
        {"nul in file", replaced(path, "Captures/a\\u0000b"), "unsafe file"},
        {"root as file", replaced(path, "./"), "unsafe file"},
        {"parent id", replaced(R"("id":"ok")", R"("id":"../ok")"), "unsafe id"},
        {"slash id", replaced(R"("id":"ok")", R"("id":"a/b")"), "unsafe id"},
        {"empty id", replaced(R"("id":"ok")", R"("id":"")"), "unsafe id"},
        {"long id", replaced(R"("id":"ok")", "\"id\":\"" + std::string(65, 'a') + "\""), "unsafe id"},
        // Only the item's own file: a delete must never reach the index or
        // another item's file.
        {"the index as file", replaced(path, "library.json"), "unsafe file"},
        {"another id's file", replaced(path, "Captures/2025-03/ok2.qyproj"), "unsafe file"},
        {"a thumbnail as file", replaced(path, ".thumbnails/ok.png"), "unsafe file"},
        {"not in a month", replaced(path, "Captures/ok.qyproj"), "unsafe file"},
        {"odd month", replaced(path, "Captures/25-03/ok.qyproj"), "unsafe file"},
        {"no extension", replaced(path, "Captures/2025-03/ok"), "unsafe file"},
        {"id as a prefix", replaced(path, "Captures/2025-03/okay.qyproj"), "unsafe file"},
        {"a second record of one id", good, "duplicate id \"ok\""},
    };
    std::string good2 = good;
    // Id and file must change together, since a record "ok2" that still named ok.qyproj would be
    // refused. Both patterns are four characters long, hence the fixed count.
    good2.replace(good2.find("\"ok\""), 4, "\"ok2\"");
    good2.replace(good2.find("/ok."), 4, "/ok2.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad record sits between two good ones, so its index is 1, and the third record shows
        // that reading goes on after a fault.
        const IndexRead back = read_index("[\n" + good + ",\n" + c.record + ",\n" + good2 + "\n]");
        ASSERT_FALSE(back.error) << *back.error;
        EXPECT_EQ(back.items.size(), 2u);
        ASSERT_EQ(back.skipped.size(), 1u);
        EXPECT_EQ(back.skipped[0].index, 1u);
        EXPECT_NE(back.skipped[0].reason.find(c.reason), std::string::npos) << back.skipped[0].reason;
    }
}

TEST(LibraryIndex, MessagesPlaceTheFaultInTheWholeFile) {
    const std::string text =
        "[\n  {\"id\":\"a\",\"file\":\"f\",\"kind\":\"image\",\"created\":\"2025-03-04T21:05:07Z\","
        "\"modified\":\"2025-03-04T21:05:07Z\",\"width\":1}\n]";
    const IndexRead back = read_index(text);
    ASSERT_EQ(back.skipped.size(), 1u);
    EXPECT_NE(back.skipped[0].reason.find("missing field `height` at line 2"), std::string::npos)
        << back.skipped[0].reason;
}

// The file as a whole is in error; the whole records before the fault (a
// text cut short by a full disk) are kept.
TEST(LibraryIndex, TextThatIsNotOneArrayIsOneErrorForTheFile) {
    const std::string good = R"({"id":"ok","file":"Captures/2025-03/ok.qyproj","kind":"image","created":"2025-03-04T21:05:07Z","modified":"2025-03-04T21:05:07Z","width":1,"height":1})";
    struct Case {
        std::string text;
        std::size_t kept;
    };
    // An empty text is an error, not an empty library. A record counts as kept once its closing
    // brace is read, so the one cut by a single character gives 0. The last text is balanced, but
    // 200 levels of nesting must fail the file rather than skip one record.
    const Case cases[] = {
        {"", 0},
        {"not json", 0},
        {"{}", 0},
        {"[" + good, 1},
        {"[" + good + ",", 1},
        {"[" + good.substr(0, good.size() - 1), 0},
        {"[" + good + ",]", 1},
        {"[" + good + "] x", 1},
        {"[" + good + "][]", 1},
        {"[" + good + " " + good + "]", 1},
        {"[{\"id\": \"unterminated]", 0},
        {std::string(200, '[') + std::string(200, ']'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        const IndexRead back = read_index(c.text);
        ASSERT_TRUE(back.error);
        EXPECT_FALSE(back.error->empty());
        EXPECT_EQ(back.items.size(), c.kept);
    }
}

TEST(LibraryIndex, TimesAreReadAsTheSameInstantInTheLocalZone) {
    const ZoneGuard zone("Europe/Paris");  // +01:00 in March
    struct Case {
        const char* written;
        const char* rewritten;
    };
    // The first time is 20:05:07 in UTC, hence 21:05:07 in Paris. The July one is 21:35:07.12 in
    // UTC and falls in summer time, so it becomes 23:35:07.120+02:00. Zero fractions vanish, and
    // lower-case t and z are accepted.
    const Case cases[] = {
        {"2025-03-04T22:05:07+02:00", "2025-03-04T21:05:07+01:00"},
        {"2025-03-04T20:05:07.5Z", "2025-03-04T21:05:07.500+01:00"},
        {"2025-03-04T21:05:07.000000001+01:00", "2025-03-04T21:05:07.000000001+01:00"},
        {"2025-03-04T21:05:07.000+01:00", "2025-03-04T21:05:07+01:00"},
        {"2025-07-04T21:05:07.120000-00:30", "2025-07-04T23:35:07.120+02:00"},
        {"2025-03-04t20:05:07z", "2025-03-04T21:05:07+01:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // Doubled braces are fmt's escape for single ones. The July record also sits in the
        // 2025-03 folder, so the folder's month need not agree with the created time.
        const std::string text = fmt::format(
            R"([{{"id":"a","file":"Captures/2025-03/a.mov","kind":"video","created":"{}","modified":"{}","width":1,"height":1}}])",
            c.written, c.written);
        const IndexRead back = read_index(text);
        ASSERT_TRUE(back.complete()) << (back.error ? *back.error : back.skipped[0].reason);
        const std::string again = index_to_json(back.items);
        // Key and closing quote are part of the search, so a longer fraction or the modified time
        // cannot match by accident.
        EXPECT_NE(again.find(fmt::format("\"created\": \"{}\"", c.rewritten)), std::string::npos)
            << again;
    }
}

}  // namespace
