/*
 * Checks the capture metadata: enum names, RFC 3339 times, defaults taken from the clock and
 * environment, and the JSON form. Results depend on process-wide settings, so tests that rely on
 * the time zone or user name set TZ, USER or USERNAME through a scope guard that restores them.
 * Times are held as an instant plus an offset; writing uses the stored offset, while reading
 * converts to the local zone. The JSON tests build on that by fixing the zone before comparing
 * text or values.
 */
#include "core/model/capture_metadata.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace qy::core;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // Saves the old value as a copy before changing anything, because the pointer from getenv may
    // become invalid after setenv. A null value means the variable is to be unset, which is
    // different from setting it to "".
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
        // The C library caches the zone rules, so a changed TZ is applied here by tzset before the
        // test converts a time.
        tzset();
    }
    // Puts back the saved value, or unsets the variable if it did not exist before, then reloads
    // the zone so later tests see the original one.
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
        tzset();
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char* m_name;
    // Empty when the variable was not set, which is distinct from holding an empty string.
    std::optional<std::string> m_old;
};

TEST(CaptureType, NamesAndLabels) {
    const std::pair<CaptureType, const char*> labels[] = {
        {CaptureType::Region, "Region"},
        {CaptureType::Blank, "New Image"},
        {CaptureType::StepCapture, "Step Capture"},
        {CaptureType::VideoFrame, "Video Frame"},
        {CaptureType::Combined, "Combined"},
    };
    for (auto [t, text] : labels) EXPECT_EQ(label(t), text);
    // The codes are indexed by the enum's numeric value, so the table and the enumerators must
    // stay in the same order. Checking entries in the middle and at the end catches an insertion
    // made on one side only.
    const auto& codes = EnumCodes<CaptureType>::codes;
    EXPECT_EQ(codes[static_cast<int>(CaptureType::Blank)], "blank");
    EXPECT_EQ(codes[static_cast<int>(CaptureType::StepCapture)], "step_capture");
    EXPECT_EQ(codes.back(), "combined");
}

// The fraction is written with 0, 3, 6 or 9 digits, the fewest groups of three that lose nothing.
// 120'000'000 ns gives .120, 1'000 ns gives .000001 and 1 ns needs all nine digits.
TEST(CaptureMetadataTime, WritesRfc3339WithTheShortestFraction) {
    ScopedEnv tz("TZ", "UTC");
    // 2024-05-06T07:08:09Z
    const std::int64_t t = 1714979289;
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "2024-05-06T07:08:09Z"},
        {120'000'000, "2024-05-06T07:08:09.120Z"},
        {1'000, "2024-05-06T07:08:09.000001Z"},
        {1, "2024-05-06T07:08:09.000000001Z"},
        {999'999'999, "2024-05-06T07:08:09.999999999Z"},
    };
    for (auto [ns, text] : cases)
        EXPECT_EQ(qy::json::format_rfc3339(LocalDateTime::local(t, ns)), text);
    // The offset is in seconds and signed: -19800 is -05:30, and 07:08:09 less 5 h 30 min is
    // 01:38:09.
    EXPECT_EQ(qy::json::format_rfc3339(LocalDateTime{t, 0, -(5 * 3600 + 30 * 60)}),
              "2024-05-06T01:38:09-05:30");
    // A time before the epoch must round down to the earlier day. Plain truncating division of -1
    // would give day 0 with a negative time.
    EXPECT_EQ(qy::json::format_rfc3339(LocalDateTime{-1, 0, 0}), "1969-12-31T23:59:59Z");
}

TEST(CaptureMetadataTime, ReadingConvertsToTheLocalZone) {
    ScopedEnv tz("TZ", "Europe/Berlin");
    // Berlin gives both +02:00 in May and +01:00 in January, so the offset has to come from the
    // date and not from a single value. For instance, 07:08:09.5+01:00 is 06:08:09.5 UTC, written
    // as 08:08:09.500+02:00. Lower-case `t` and `z` and a space as separator are accepted.
    const std::pair<const char*, const char*> cases[] = {
        {"2024-05-06T07:08:09Z", "2024-05-06T09:08:09+02:00"},
        {"2024-05-06t07:08:09z", "2024-05-06T09:08:09+02:00"},
        {"2024-05-06 07:08:09.5+01:00", "2024-05-06T08:08:09.500+02:00"},
        {"2024-01-06T07:08:09.123456789-00:30", "2024-01-06T08:38:09.123456789+01:00"},
        {"2024-02-29T23:59:59Z", "2024-03-01T00:59:59+01:00"},
    };
    for (auto [in, out] : cases) {
        SCOPED_TRACE(in);
        auto t = qy::json::parse_rfc3339(in);
        ASSERT_TRUE(t.has_value()) << t.error().message();
        EXPECT_EQ(qy::json::format_rfc3339(*t), out);
    }
    // Each entry breaks one rule: among them an offset is required and needs its colon, February
    // 29 exists only in leap years, hour 24 is refused, a point must be followed by digits, and
    // nothing may trail the time.
    const char* bad[] = {"",
                         "2024-05-06",
                         "2024-05-06T07:08:09",
                         "2024-05-06T07:08:09+0200",
                         "2024-13-06T07:08:09Z",
                         "2023-02-29T07:08:09Z",
                         "2024-05-06T24:00:00Z",
                         "2024-05-06T07:08:09Z ",
                         "2024-05-06T07:08:09.Z",
                         "24-05-06T07:08:09Z"};
    for (const char* in : bad) {
        SCOPED_TRACE(in);
        auto t = qy::json::parse_rfc3339(in);
        ASSERT_FALSE(t.has_value());
        EXPECT_FALSE(t.error().message().empty());
    }
}

TEST(CaptureMetadata, DefaultReadsClockAndEnvironment) {
    {
        // An empty USER still counts as set, so it wins over USERNAME. The inner blocks make each
        // pair of guards end before the next case starts.
        ScopedEnv user("USER", "");
        ScopedEnv name("USERNAME", "other");
        const CaptureMetadata m = CaptureMetadata::make_default();
        EXPECT_EQ(m.user, std::optional<std::string>(""));
        EXPECT_EQ(m.capture_type, CaptureType::Region);
        EXPECT_EQ(m.scale_factor, 1.0f);
        EXPECT_TRUE(m.tags.empty());
        EXPECT_FALSE(m.flagged);
        EXPECT_FALSE(m.app_name || m.window_title || m.url);
#if defined(__x86_64__)
        EXPECT_EQ(m.os, "Linux (x86_64)");
#endif
        // The clock is read twice, so a few seconds of difference are allowed.
        EXPECT_LE(std::abs(m.created.unix_seconds - std::time(nullptr)), 5);
    }
    {
        ScopedEnv user("USER", nullptr);
        ScopedEnv name("USERNAME", "other");
        EXPECT_EQ(CaptureMetadata::make_default().user, std::optional<std::string>("other"));
    }
    {
        // These bytes are not valid UTF-8, and with USERNAME unset no user name is left to report.
        ScopedEnv user("USER", "\xff\xfe");
        ScopedEnv name("USERNAME", nullptr);
        EXPECT_EQ(CaptureMetadata::make_default().user, std::nullopt);
    }
}

}  // namespace

// [SECTION] JSON

#include "core/model/capture_metadata_json.hpp"
#include "core/json/json.hpp"

namespace {

namespace json = qy::json;

std::string message_of(const qy::Error& e) {
    std::string m = e.to_string();
    const auto at = m.rfind(" at line ");
    return at == std::string::npos ? m : m.substr(0, at);
}

// Absent optionals are written as null, and tags keep their given order instead of being sorted.
TEST(CaptureMetadataJson, WrittenForm) {
    ScopedEnv tz("TZ", "UTC");
    CaptureMetadata m;
    m.created = LocalDateTime::local(1714979289, 120'000'000);
    m.capture_type = CaptureType::StepCapture;
    m.window_title = "Inbox — Mail";
    m.os = "Linux (x86_64)";
    m.user = "ana";
    m.scale_factor = 1.25f;
    m.tags = {"b", "a"};
    EXPECT_EQ(json::to_json(m),
              "{\n"
              "  \"created\": \"2024-05-06T07:08:09.120Z\",\n"
              "  \"capture_type\": \"step_capture\",\n"
              "  \"app_name\": null,\n"
              "  \"window_title\": \"Inbox — Mail\",\n"
              "  \"url\": null,\n"
              "  \"os\": \"Linux (x86_64)\",\n"
              "  \"user\": \"ana\",\n"
              "  \"scale_factor\": 1.25,\n"
              "  \"tags\": [\n"
              "    \"b\",\n"
              "    \"a\"\n"
              "  ],\n"
              "  \"flagged\": false\n"
              "}");
    // The values compare equal because the zone is UTC: reading converts to the local zone, which
    // here leaves the offset at 0.
    EXPECT_EQ(QY_MUST(json::from_json<CaptureMetadata>(json::to_json(m))), m);
}

TEST(CaptureMetadataJson, ReadingDefaultsAndZones) {
    ScopedEnv tz("TZ", "Europe/Berlin");
    // `created` is the only key needed. The others get fixed defaults, not those of make_default:
    // os is empty and user is absent, whatever the environment holds.
    const CaptureMetadata m =
        QY_MUST(json::from_json<CaptureMetadata>(R"({"created":"2024-05-06T07:08:09Z"})"));
    EXPECT_EQ(qy::json::format_rfc3339(m.created), "2024-05-06T09:08:09+02:00");
    EXPECT_EQ(m.capture_type, CaptureType::Region);
    EXPECT_EQ(m.os, "");
    EXPECT_EQ(m.scale_factor, 1.0f);
    EXPECT_FALSE(m.app_name || m.window_title || m.url || m.user);
    EXPECT_TRUE(m.tags.empty());
    EXPECT_FALSE(m.flagged);
    // An array may stop early, and the remaining fields then take their defaults. Positions 0 to 3
    // are created, capture_type, app_name and window_title. The enum is also accepted as an object
    // with one key and a null value.
    const CaptureMetadata short_array = QY_MUST(
        json::from_json<CaptureMetadata>(R"(["2024-05-06T07:08:09Z",{"window":null},null,"T"])"));
    EXPECT_EQ(short_array.capture_type, CaptureType::Window);
    EXPECT_EQ(short_array.window_title, std::optional<std::string>("T"));
    EXPECT_EQ(short_array.scale_factor, 1.0f);
}

TEST(CaptureMetadataJson, RefusalMessages) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Enum codes are matched by exact case, so the label "Region" is refused although "region" is
    // valid. The one-key object form of the enum fails as soon as a second key follows.
    const Case cases[] = {
        {R"({"os":"x"})", "missing field `created`"},
        {R"({"created":5})",
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {R"({"created":"yesterday"})", "input contains invalid characters"},
        {"[]", "invalid length 0, expected struct CaptureMetadata with 10 elements"},
        {R"("now")", "invalid type: string \"now\", expected struct CaptureMetadata"},
        {R"({"created":"2024-05-06T07:08:09Z","created":"2024-05-06T07:08:09Z"})",
         "duplicate field `created`"},
        {R"({"created":"2024-05-06T07:08:09Z","capture_type":"Region"})",
         "unknown variant `Region`, expected one of `region`, `window`, `fullscreen`, "
         "`scrolling`, `panoramic`, `menu`, `clipboard`, `file`, `blank`, `template`, "
         "`webcam`, `step_capture`, `video`, `video_frame`, `combined`"},
        {R"({"created":"2024-05-06T07:08:09Z","capture_type":3})", "expected value"},
        {R"({"created":"2024-05-06T07:08:09Z","capture_type":{"window":null,"menu":null}})",
         "expected value"},
        {R"({"created":"2024-05-06T07:08:09Z","flagged":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"created":"2024-05-06T07:08:09Z","tags":"a"})",
         "invalid type: string \"a\", expected a sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = json::from_json<CaptureMetadata>(c.json);
        ASSERT_FALSE(r);
        EXPECT_EQ(message_of(r.error()).rfind(c.message, 0), 0u) << r.error().to_string();
    }
    // Walks the whole code table, so an added enumerator is covered once it has a code there.
    for (std::size_t i = 0; i < EnumCodes<CaptureType>::codes.size(); ++i) {
        const auto t = static_cast<CaptureType>(i);
        EXPECT_EQ(QY_MUST(json::from_json<CaptureType>(json::to_json(t))), t);
        EXPECT_EQ(json::to_json(t, json::Form::Compact),
                  "\"" + std::string(EnumCodes<CaptureType>::codes[i]) + "\"");
    }
}

}  // namespace
