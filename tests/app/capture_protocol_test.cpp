// The helper protocol's codec and the helper's request parsing.

#include "app/capture/helper/helper.hpp"
#include "app/capture/helper/protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qy::app::capture_ui::helper {
namespace {

// Pins the JSON text that the helper protocol reads and writes. Values go through the encoders and
// back through the decoders, while fixed strings check the exact spelling, which inputs are
// accepted and what the errors say. One select request serves both the byte-for-byte round trip
// and the request parser, so changing it affects both tests. The last two tests leave the codec:
// one runs a request file that cannot be opened, the other checks which of two answers a result
// slot hands out.
constexpr const char* k_select =
    R"({"Select":{"mode":"image","selection":{"kind":"region"},"delay_secs":0,)"
    R"("show_magnifier":true,"show_crosshairs":false,"show_help":true,"capture_cursor":false,)"
    R"("previous_region":{"x":-10,"y":20,"w":300,"h":200},"output_dir":"/tmp/quillotype",)"
    R"("exclude_pid":4242}})";

// Encoding must give back the literal exactly, so its key order and its lack of spaces are part of
// the test. Reordering fields in the encoder fails here even though a JSON reader would see the
// same data.
TEST(HelperProtocol, CompactSelectRequestRoundTripsByteForByte) {
    auto request = decode_request(k_select);
    ASSERT_TRUE(request) << request.error().to_string();
    const auto& select = std::get<SelectRequest>(*request);
    EXPECT_EQ(select.exclude_pid, 4242u);
    // A negative x is legal, while a region with a negative width is refused, as the reading rules
    // below check.
    EXPECT_EQ(select.previous_region, (core::IRect{-10, 20, 300, 200}));
    EXPECT_EQ(encode_request(*request), k_select);
}

// Each value is encoded, decoded and encoded again: comparing values catches lost fields,
// comparing texts catches fields written differently the second time. The lists are written by
// hand, so a new variant is tested only once it is added here.
TEST(HelperProtocol, EveryVariantRoundTrips) {
    // Sets the app, title and cursor, which may be absent, so that their encoding is exercised
    // too. Fractions such as 1.5 and 20.5 are exact in binary, which lets EXPECT_EQ compare them
    // without a tolerance.
    ImageResult image{"/tmp/a.png",
                      {1, 2, 3, 4},
                      1.5f,
                      core::CaptureType::Window,
                      std::string("Files"),
                      std::string("Home"),
                      std::array<float, 2>{3.5f, 4.0f}};
    const HelperResponse responses[] = {
        response::Cancelled{},
        image,
        response::StartVideo{{0, 0, 640, 480}},
        response::StartPanoramic{{5, 6, 7, 8}},
        response::StartScrolling{{5, 6, 7, 8}, true},
        response::Text{image},
        response::Video{"/tmp/v.mp4", 1920, 1080, 12.5f, true, core::VideoOptions{}},
        response::Steps{{StepItem{"/tmp/s1.png", {10.0f, 20.5f}, "Editor", "gedit"}}},
        response::Done{},
        response::Error{"bad helper request: x"},
    };
    for (const auto& r : responses) {
        const std::string text = encode_response(r);
        SCOPED_TRACE(text);
        auto back = decode_response(text);
        // A failed ASSERT leaves the whole test, so the variants after it are not tried; going on
        // would dereference a result that holds no value.
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(*back, r);
        EXPECT_EQ(encode_response(*back), text);
    }
    const HelperRequest requests[] = {
        RecordRequest{{1, 2, 3, 4}, core::VideoOptions{}, "/tmp/r.mp4", true, false},
        request::Panoramic{{1, 2, 3, 4}, "/tmp/p.png"},
        request::Scrolling{{1, 2, 3, 4}, "/tmp/s.png", true},
        request::StepCapture{"/tmp/quillotype"},
        request::Countdown{5},
    };
    for (const auto& r : requests) {
        const std::string text = encode_request(r);
        SCOPED_TRACE(text);
        auto back = decode_request(text);
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(*back, r);
    }
}

// Round trips would still pass if encoder and decoder changed together, so these literals fix the
// text itself. A variant without data is a bare string, one with fields is an object keyed by the
// variant's name, and Error holds its message directly.
TEST(HelperProtocol, WrittenForms) {
    EXPECT_EQ(result_line(response::Cancelled{}), R"(QYRESULT:"Cancelled")");
    EXPECT_EQ(encode_response(response::StartScrolling{{1, 2, 3, 4}, false}),
              R"({"StartScrolling":{"region":{"x":1,"y":2,"w":3,"h":4},"horizontal":false}})");
    EXPECT_EQ(encode_response(response::Error{"no"}), R"({"Error":"no"})");
    EXPECT_EQ(encode_request(request::Countdown{5}), R"({"Countdown":{"secs":5}})");
}

struct DecodeCase {
    const char* name;
    const char* text;
    bool ok;
    const char* error_part = "";  // part of the message on failure
};

TEST(HelperProtocol, ResponseReadingRules) {
    // The order matters: the checks after the loop pick entries 5 and 9 by index, so a case
    // inserted before them shifts those numbers. Unknown keys are skipped but a repeated key is
    // refused, and a region given as an array must have four elements.
    const DecodeCase cases[] = {
        {"bare Done", R"("Done")", true},
        {"Done with null", R"({"Done":null})", true},
        {"Cancelled with null", R"({"Cancelled":null})", true},
        {"data variant as a bare name", R"("Image")", false, "unit variant"},
        {"unknown variant", R"("Finished")", false, "unknown variant"},
        {"image without optionals",
         R"({"Image":{"path":"/a.png","region":{"x":0,"y":0,"w":1,"h":1},"scale":1.0,"capture_type":"region"}})",
         true},
        {"unknown keys at every level",
         R"({"Image":{"zz":1,"path":"/a.png","region":{"x":0,"y":0,"w":1,"h":1,"q":[]},"scale":2,"capture_type":"window"}})",
         true},
        {"duplicate key", R"({"StartVideo":{"region":{"x":0,"x":1,"y":0,"w":1,"h":1}}})", false,
         "duplicate field"},
        {"missing field", R"({"StartVideo":{}})", false, "missing field `region`"},
        {"video without options",
         R"({"Video":{"path":"/v.mp4","width":2,"height":2,"duration_secs":1.5,"has_audio":false}})",
         true},
        {"wrong type", R"({"Error":5})", false, "invalid type"},
        {"two keys", R"({"Done":null,"Cancelled":null})", false, ""},
        {"trailing text", R"("Done" x)", false, "trailing characters"},
        {"empty", "", false, "EOF"},
        {"region as a short array", R"({"StartVideo":{"region":[0,0,1]}})", false,
         "invalid length 3, expected struct GRect with 4 elements"},
        {"region as a number", R"({"StartPanoramic":{"region":5}})", false,
         "invalid type: integer `5`, expected struct GRect"},
        {"region with a negative size", R"({"StartVideo":{"region":[0,0,-1,1]}})", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_response(c.text);
        EXPECT_EQ(bool(r), c.ok) << (r ? encode_response(*r) : r.error().to_string());
        // The message is compared only for an expected failure; an unexpected one has already been
        // reported above with its text.
        if (!r && !c.ok) {
            EXPECT_NE(r.error().to_string().find(c.error_part), std::string::npos)
                << r.error().to_string();
        }
    }
    auto image = decode_response(cases[5].text);
    ASSERT_TRUE(image);
    const auto& im = std::get<ImageResult>(*image);
    // Absent fields must decode to empty optionals, so that a reader can tell "not given" from a
    // real value.
    EXPECT_FALSE(im.app_name || im.window_title || im.cursor);
    auto video = decode_response(cases[9].text);
    ASSERT_TRUE(video);
    EXPECT_FALSE(std::get<response::Video>(*video).video);
}

TEST(HelperProtocol, ResultLines) {
    // The prefix alone decides, at the very start of the line and in this exact case. The payload
    // is left to decode_result_line, which refuses this same line because nothing follows the
    // colon.
    EXPECT_TRUE(is_result_line("QYRESULT:"));
    EXPECT_TRUE(is_result_line(R"(QYRESULT:"Done")"));
    EXPECT_FALSE(is_result_line(R"( QYRESULT:"Done")"));
    EXPECT_FALSE(is_result_line(R"(qyresult:"Done")"));
    EXPECT_FALSE(is_result_line("QYRESULT"));
    EXPECT_FALSE(decode_result_line("QYRESULT:"));
    auto spaced = decode_result_line(R"(QYRESULT:  "Done"  )");
    ASSERT_TRUE(spaced) << spaced.error().to_string();
    EXPECT_TRUE(std::holds_alternative<response::Done>(*spaced));
}

TEST(HelperProtocol, RequestParsing) {
    // A newline after the request is accepted, but a second request after the first is refused
    // further down.
    auto plain = parse_request(std::string(k_select) + "\n");
    ASSERT_TRUE(plain) << plain.error().to_string();

    auto defaults = parse_request(
        R"({"Select":{"mode":"video","selection":{"kind":"fixed_region","width":640,"height":480},)"
        R"("delay_secs":3,"show_magnifier":false,"show_crosshairs":false,"show_help":false,)"
        R"("capture_cursor":true,"previous_region":null,"output_dir":"/o"}})");
    ASSERT_TRUE(defaults) << defaults.error().to_string();
    const auto& select = std::get<SelectRequest>(*defaults);
    // The text has no exclude_pid, which reads as 0, and a null previous_region, which reads as no
    // region.
    EXPECT_EQ(select.exclude_pid, 0u);
    EXPECT_FALSE(select.previous_region);

    EXPECT_FALSE(parse_request(std::string(k_select) + R"({"Countdown":{"secs":1}})"));
    auto empty = parse_request("");
    ASSERT_FALSE(empty);
    auto missing = parse_request(R"({"Select":{"selection":{"kind":"region"}}})");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("missing field `mode`"), std::string::npos)
        << missing.error().to_string();
    EXPECT_NE(missing.error().to_string().find("line 1 column"), std::string::npos);
}

TEST(HelperProtocol, UnreadableRequestFileAnswersBadRequest) {
    // A file that cannot be read still produces an answer value with a fixed prefix, so the caller
    // handles it like any other response.
    const auto answer = read_and_run("/nonexistent/request.json");
    const auto* err = std::get_if<response::Error>(&answer);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->message.starts_with("bad helper request: ")) << err->message;
}

TEST(HelperProtocol, ResultSlotKeepsTheFirstAnswer) {
    ResultSlot slot;
    EXPECT_TRUE(slot.offer(response::Done{}));
    // A later offer returns false and leaves the stored answer alone. Taking the answer empties
    // the slot, so the second take below finds nothing.
    EXPECT_FALSE(slot.offer(response::Cancelled{}));
    auto taken = slot.take();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(std::holds_alternative<response::Done>(*taken));
    EXPECT_FALSE(slot.take());
}

}  // namespace
}  // namespace qy::app::capture_ui::helper
