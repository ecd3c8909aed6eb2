/*
 * Checks how a Document becomes JSON text and how it is read back. Whole output strings are
 * compared, so key order, indentation and number form are fixed along with the values. Reading is
 * covered by a round trip of a filled document, by short and array-shaped input that leans on
 * defaults, and by a table of inputs that must be refused with a given message. Pixels stay
 * outside the JSON: only asset ids are stored, so images come back as placeholders.
 */
#include "core/model/document_json.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace qy::core;

// Cuts the position suffix off an error so that tests can compare the message alone. The search
// runs from the end because the message may quote input text, and only the last " at line " can be
// the suffix. Text without a suffix is returned whole.
std::string message_of(const qy::Error& e) {
    std::string m = e.to_string();
    const auto at = m.rfind(" at line ");
    return at == std::string::npos ? m : m.substr(0, at);
}

// Uses a fixed instant and a fixed os string, since the clock and the host would make the expected
// JSON vary. The three numbers are seconds since the epoch, nanoseconds and UTC offset; 1714979289
// is 2024-05-06T07:08:09Z.
CaptureMetadata fixed_meta() {
    CaptureMetadata m;
    m.created = LocalDateTime{1714979289, 0, 0};
    m.os = "Linux (x86_64)";
    return m;
}

const char* k_meta_json = R"({"created":"2024-05-06T07:08:09Z"})";

// The base id is the one part spliced in from the document, as it differs from run to run. Absent
// optional strings must appear as null and empty lists as [], not be left out.
TEST(DocumentJson, NewDocumentIsWrittenExactly) {
    Document d = Document::create(QY_MUST(RgbaImage::create(2, 2)));
    d.meta = fixed_meta();
    d.meta.created.utc_offset = 0;
    const std::string expected = "{\n  \"base\": {\n    \"asset\": \"" + d.base.id() +
                                 "\"\n  },\n"
                                 "  \"objects\": [],\n"
                                 "  \"effects\": [],\n"
                                 "  \"canvas_color\": \"#00000000\",\n"
                                 "  \"meta\": {\n"
                                 "    \"created\": \"2024-05-06T07:08:09Z\",\n"
                                 "    \"capture_type\": \"region\",\n"
                                 "    \"app_name\": null,\n"
                                 "    \"window_title\": null,\n"
                                 "    \"url\": null,\n"
                                 "    \"os\": \"Linux (x86_64)\",\n"
                                 "    \"user\": null,\n"
                                 "    \"scale_factor\": 1.0,\n"
                                 "    \"tags\": [],\n"
                                 "    \"flagged\": false\n"
                                 "  },\n"
                                 "  \"next_id\": 1\n"
                                 "}";
    EXPECT_EQ(document_to_json(d), expected);
}

TEST(DocumentJson, RoundTripKeepsEverythingButPixels) {
    Document d = Document::create(QY_MUST(RgbaImage::create(3, 3)));
    d.meta = fixed_meta();
    d.meta.tags = {"one", "two"};
    d.canvas_color = Color{1, 2, 3, 4};
    ShapeObj shape;
    shape.rect = {1, 2, 3, 4};
    shape.stroke = Stroke{Color{255, 0, 0, 255}, 2.5f, DashStyle::Dash};
    // The same Object is added twice with id 0, so add_object numbers the copies 1 and 2. That
    // leaves next_id at 3, which is checked after reading.
    Object o;
    o.kind = shape;
    o.rotation = 0.5f;
    d.add_object(o);
    ImageObj img;
    img.image = ImageRef::make(QY_MUST(RgbaImage::create(5, 5)));
    o.kind = img;
    d.add_object(o);
    d.effects = Effect::defaults();
    const std::string text = document_to_json(d);
    Document back = QY_MUST(document_from_json(text));
    // Writing the read document again and comparing text also covers fields that have no check of
    // their own below, such as the shape's stroke and rotation.
    EXPECT_EQ(document_to_json(back), text);
    // A freshly read document counts as saved: both revisions are 0 and nothing is dirty.
    // Document::create differs, starting at revision 1 with a full repaint due.
    EXPECT_EQ(back.revision(), 0u);
    EXPECT_EQ(back.saved_revision(), 0u);
    EXPECT_TRUE(back.dirty().is_clean());
    EXPECT_TRUE(back.history().undo.empty());
    EXPECT_EQ(back.base.id(), d.base.id());
    EXPECT_EQ(back.base.width(), 1u) << "a placeholder until the project reader fills it";
    const auto& placeholder = std::get<ImageObj>(back.objects[1].kind).image;
    EXPECT_EQ(placeholder.id(), img.image.id());
    // The placeholder keeps the stored id, which is what links it to its real pixels later; its
    // own pixel is fully transparent.
    EXPECT_EQ(placeholder.image().pixel(0, 0), (Rgba8{0, 0, 0, 0}));
    EXPECT_EQ(back.next_id, 3u);
    EXPECT_EQ(back.effects, d.effects);
    EXPECT_EQ(back.meta, d.meta);
}

TEST(DocumentJson, OptionalKeysAndArrayForm) {
    const std::string minimal = std::string(R"({"base":{"asset":"b"},"objects":[],"meta":)") +
                                k_meta_json + R"(,"version":3,"thumbnail":{"x":[1,2]}})";
    // The unknown keys `version` and `thumbnail` are skipped, nested values included. Without
    // `next_id` the field reads as 0, and add_object then works out the number from the objects
    // present.
    Document d = QY_MUST(document_from_json(minimal));
    EXPECT_TRUE(d.effects.empty());
    EXPECT_EQ(d.canvas_color, (Color{0, 0, 0, 0}));
    EXPECT_EQ(d.next_id, 0u);
    EXPECT_EQ(d.add_object(Object{}), 1u);

    const std::string with_objects =
        std::string(
            R"({"base":{"asset":"b"},"objects":[{"id":4,"kind":{"type":"pen","points":[],"stroke":{"color":"#000","width":1}}}],"meta":)") +
        k_meta_json + "}";
    Document e = QY_MUST(document_from_json(with_objects));
    EXPECT_EQ(e.add_object(Object{}), 5u) << "largest id + 1 when next_id is 0";

    // In the array form, position replaces the key: base, objects, effects, canvas_color, meta,
    // next_id. The trailing 9 is therefore next_id.
    const std::string array =
        std::string(R"([{"asset":"b"},[],[],"#FFFFFF",)") + k_meta_json + ",9]";
    Document f = QY_MUST(document_from_json(array));
    EXPECT_EQ(f.canvas_color, (Color{255, 255, 255, 255}));
    EXPECT_EQ(f.next_id, 9u);
}

TEST(DocumentJson, RefusalMessages) {
    const std::string meta = k_meta_json;
    struct Case {
        std::string json;
        const char* message;
    };
    // The array with two elements reports length 4 because effects and canvas_color have defaults,
    // so the first element that cannot be left out is meta at index 4. The last case nests 200
    // arrays under an unknown key, showing that the depth limit holds for skipped values too.
    const Case cases[] = {
        {R"({"base":{"asset":"b"},"objects":[]})", "missing field `meta`"},
        {R"({"base":{"asset":"b"}})", "missing field `objects`"},
        {R"([{"asset":"b"},[]])", "invalid length 4, expected struct Document with 6 elements"},
        {R"([{"asset":"b"},[],[],"#000",)" + meta + ",1,2]", "trailing characters"},
        {R"({"base":{"asset":"b"},"base":{"asset":"b"},"objects":[],"meta":)" + meta + "}",
         "duplicate field `base`"},
        {R"({"base":{"asset":"b"},"objects":[],"meta":)" + meta + R"(,"next_id":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"base":{"asset":"b"},"objects":[],"meta":)" + meta + R"(,"next_id":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"("document")", "invalid type: string \"document\", expected struct Document"},
        {R"({"base":{},"objects":[],"meta":)" + meta + "}", "missing field `asset`"},
        {R"({"base":[],"objects":[],"meta":)" + meta + "}",
         "invalid length 0, expected struct ImageRefSer with 1 element"},
        {R"({"base":{"asset":"b"},"objects":[],"canvas_color":"blue","meta":)" + meta + "}",
         "bad color blue"},
        {R"({"base":{"asset":"b"},"objects":[{"id":1,"kind":{"type":"Arrow"}}],"meta":)" + meta +
             "}",
         "unknown variant `Arrow`"},
        {R"({"base":{"asset":"b"},"objects":[],"effects":null,"meta":)" + meta + "}",
         "invalid type: null, expected a sequence"},
        {R"({"base":{"asset":"b"},"objects":[],"meta":{"created":"2024-05-06"}})",
         "premature end of input"},
        {R"({"base":{"asset":"b"},"objects":[],"meta":)" + meta + "} x", "trailing characters"},
        {R"({"version":)" + std::string(200, '[') + std::string(200, ']') + "}",
         "recursion limit exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = document_from_json(c.json);
        ASSERT_FALSE(r);
        // rfind with start 0 is a prefix test, so a table entry may stop before the message ends,
        // as with the unknown variant `Arrow`.
        EXPECT_EQ(message_of(r.error()).rfind(c.message, 0), 0u) << r.error().to_string();
        EXPECT_NE(r.error().to_string().find(" at line "), std::string::npos);
    }
}

}  // namespace
