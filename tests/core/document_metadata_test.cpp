#include "core/capture_metadata.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace qy::core;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
        tzset();
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
        tzset();
    }

private:
    const char* m_name;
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
    const auto& codes = EnumCodes<CaptureType>::codes;
    EXPECT_EQ(codes[static_cast<int>(CaptureType::Blank)], "blank");
    EXPECT_EQ(codes[static_cast<int>(CaptureType::StepCapture)], "step_capture");
    EXPECT_EQ(codes.back(), "combined");
}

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
    for (auto [ns, text] : cases) EXPECT_EQ(LocalDateTime::local(t, ns).to_rfc3339(), text);
    EXPECT_EQ((LocalDateTime{t, 0, -(5 * 3600 + 30 * 60)}).to_rfc3339(),
              "2024-05-06T01:38:09-05:30");
    EXPECT_EQ((LocalDateTime{-1, 0, 0}).to_rfc3339(), "1969-12-31T23:59:59Z");
}

TEST(CaptureMetadataTime, ReadingConvertsToTheLocalZone) {
    ScopedEnv tz("TZ", "Europe/Berlin");
    const std::pair<const char*, const char*> cases[] = {
        {"2024-05-06T07:08:09Z", "2024-05-06T09:08:09+02:00"},
        {"2024-05-06t07:08:09z", "2024-05-06T09:08:09+02:00"},
        {"2024-05-06 07:08:09.5+01:00", "2024-05-06T08:08:09.500+02:00"},
        {"2024-01-06T07:08:09.123456789-00:30", "2024-01-06T08:38:09.123456789+01:00"},
        {"2024-02-29T23:59:59Z", "2024-03-01T00:59:59+01:00"},
    };
    for (auto [in, out] : cases) {
        SCOPED_TRACE(in);
        LocalDateTime t;
        std::string error;
        ASSERT_TRUE(LocalDateTime::parse_rfc3339(in, t, error)) << error;
        EXPECT_EQ(t.to_rfc3339(), out);
    }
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
        LocalDateTime t;
        std::string error;
        EXPECT_FALSE(LocalDateTime::parse_rfc3339(in, t, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(CaptureMetadata, DefaultReadsClockAndEnvironment) {
    {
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
        EXPECT_LE(std::abs(m.created.unix_seconds - std::time(nullptr)), 5);
    }
    {
        ScopedEnv user("USER", nullptr);
        ScopedEnv name("USERNAME", "other");
        EXPECT_EQ(CaptureMetadata::make_default().user, std::optional<std::string>("other"));
    }
    {
        ScopedEnv user("USER", "\xff\xfe");
        ScopedEnv name("USERNAME", nullptr);
        EXPECT_EQ(CaptureMetadata::make_default().user, std::nullopt);
    }
}

}  // namespace
