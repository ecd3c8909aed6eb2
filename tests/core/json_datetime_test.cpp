// RFC 3339 date-times: written in the local zone, read from any offset.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/json/datetime.hpp"
#include "core/json/json.hpp"

namespace {

using qy::json::DateTime;

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz) {
        // The value is copied into a string because the pointer from getenv may go stale once
        // setenv changes the same variable.
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", tz, 1);
        // The C library caches its zone rules, so tzset has to follow the change of TZ for later
        // local-time conversions to see it.
        tzset();
    }
    ~ZoneGuard() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty means TZ was unset, which differs from TZ set to an empty string, so the destructor
    // unsets it instead of writing "".
    std::optional<std::string> m_old;
};

struct Stamp {
    DateTime created;
    std::optional<DateTime> opened;
    bool operator==(const Stamp&) const = default;
};

}  // namespace

// Reopening the global scope is required here, as a specialization must stand in a namespace that
// encloses its template. It also has to precede the first from_json or to_json on Stamp.
template <>
struct qy::json::Describe<Stamp> {
    static constexpr auto desc =
        qy::json::record<Stamp>("Stamp", qy::json::req("created", &Stamp::created),
                                qy::json::opt("opened", &Stamp::opened));
};

namespace {

TEST(JsonDateTime, WritesLocalTimeWithFraction) {
    ZoneGuard tz("UTC0");
    // 2024-05-06T07:08:09Z
    const std::int64_t t = 1714979289;
    struct Case {
        std::uint32_t ns;
        const char* text;
    };
    // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 120'000'000 ns
    // gives .120, and 10 ns needs all nine.
    const Case cases[] = {
        {0, "2024-05-06T07:08:09Z"},
        {250'000'000, "2024-05-06T07:08:09.250Z"},
        {120'000'000, "2024-05-06T07:08:09.120Z"},
        {1'000, "2024-05-06T07:08:09.000001Z"},
        {123'456'789, "2024-05-06T07:08:09.123456789Z"},
        {10, "2024-05-06T07:08:09.000000010Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const DateTime d = DateTime::local(t, c.ns);
        EXPECT_EQ(d.utc_offset, 0);
        EXPECT_EQ(qy::json::format_rfc3339(d), c.text);
        // Parsing yields the local offset, which is 0 under UTC0, so the parsed value can equal d.
        EXPECT_EQ(QY_MUST(qy::json::parse_rfc3339(c.text)), d);
    }
    EXPECT_EQ(qy::json::format_rfc3339(DateTime{0, 0, 0}), "1970-01-01T00:00:00Z");
    // One second before the epoch must land on the previous day, so the split into days has to
    // round down, not towards zero.
    EXPECT_EQ(qy::json::format_rfc3339(DateTime{-1, 0, 0}), "1969-12-31T23:59:59Z");
    // A nanosecond count of 1'000'000'000 marks a leap second: 23:59:59 prints as second 60 and
    // does not roll over into 2017.
    EXPECT_EQ(qy::json::format_rfc3339(DateTime{1483228799, 1'000'000'000, 0}),
              "2016-12-31T23:59:60Z");
}

TEST(JsonDateTime, ConvertsOffsetsToTheLocalZone) {
    {
        // POSIX zone strings count hours west of Greenwich, so EST5 becomes an offset of -5 hours.
        ZoneGuard tz("EST5");
        const DateTime d = QY_MUST(qy::json::parse_rfc3339("2024-05-06T07:08:09Z"));
        EXPECT_EQ(d.utc_offset, -5 * 3600);
        EXPECT_EQ(qy::json::format_rfc3339(d), "2024-05-06T02:08:09-05:00");
    }
    {
        // The offset follows the date of the instant: +02:00 in May, +01:00 in January. 00:30 at
        // -01:30 is 02:00 UTC, hence 03:00 in Berlin. The tenth fraction digit is dropped.
        ZoneGuard tz("Europe/Berlin");
        const DateTime d = QY_MUST(qy::json::parse_rfc3339("2024-05-06T07:08:09Z"));
        EXPECT_EQ(qy::json::format_rfc3339(d), "2024-05-06T09:08:09+02:00");
        // Separators 't' and blank; any offset; a long fraction.
        EXPECT_EQ(qy::json::format_rfc3339(
                      QY_MUST(qy::json::parse_rfc3339("2024-01-01t00:30:00.5-01:30"))),
                  "2024-01-01T03:00:00.500+01:00");
        EXPECT_EQ(qy::json::format_rfc3339(
                      QY_MUST(qy::json::parse_rfc3339("2024-01-01 00:00:00.1234567891+00:00"))),
                  "2024-01-01T01:00:00.123456789+01:00");
    }
    ZoneGuard tz("IST-5:30");
    EXPECT_EQ(qy::json::format_rfc3339(QY_MUST(qy::json::parse_rfc3339("2000-02-29T23:00:00Z"))),
              "2000-03-01T04:30:00+05:30");
}

TEST(JsonDateTime, RefusesBadText) {
    ZoneGuard tz("UTC0");
    struct Case {
        const char* input;
        const char* message;
    };
    // Errors inside the date text report the column of its closing quote, not of the bad
    // character: 12 characters come before the date, so a 20-character date gives column 33.
    const Case cases[] = {
        {R"({"created":"2024-05-06"})", "premature end of input at line 1 column 23"},
        {R"({"created":"2024-05-06T07:08:09"})", "premature end of input at line 1 column 32"},
        {R"({"created":"2024/05/06T07:08:09Z"})",
         "input contains invalid characters at line 1 column 33"},
        {R"({"created":"2024-13-06T07:08:09Z"})", "input is out of range at line 1 column 33"},
        {R"({"created":"2023-02-29T07:08:09Z"})", "input is out of range at line 1 column 33"},
        {R"({"created":"2024-05-06T24:00:00Z"})", "input is out of range at line 1 column 33"},
        {R"({"created":"2024-05-06T07:08:09+24:00"})", "input is out of range at line 1 column 38"},
        {R"({"created":"2024-05-06T07:08:09Zx"})", "trailing input at line 1 column 34"},
        {R"({"created":"2024-05-06T07:08:09.Z"})",
         "input contains invalid characters at line 1 column 34"},
        {R"({"created":5})",
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line "
         "1 column 12"},
        {R"({"opened":null})", "missing field `created` at line 1 column 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = qy::json::from_json<Stamp>(c.input);
        // ASSERT stops here if parsing succeeds, because the next line needs an error to read.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.message);
    }
}

TEST(JsonDateTime, RecordRoundTrip) {
    ZoneGuard tz("America/New_York");
    Stamp s{DateTime::now(), std::nullopt};
    const std::string text = qy::json::to_json(s, qy::json::Form::Compact);
    EXPECT_EQ(QY_MUST(qy::json::from_json<Stamp>(text)), s);
    // An empty optional is written as null, not left out. The search text has no blank after the
    // colon, so it depends on the compact form above.
    EXPECT_NE(text.find("\"opened\":null"), std::string::npos);
    s.opened = DateTime::local(1700000000, 5'000'000);
    // 1700000000 is 22:13:20 UTC; New York is back on winter time by mid-November, so five hours
    // come off.
    EXPECT_EQ(qy::json::to_json(*s.opened), "\"2023-11-14T17:13:20.005-05:00\"");
    EXPECT_EQ(QY_MUST(qy::json::from_json<Stamp>(qy::json::to_json(s))), s);
}

}  // namespace
