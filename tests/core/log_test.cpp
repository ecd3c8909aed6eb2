/*
 * Pins the text and filtering rules of qy::log. Formatting is checked through format_record and
 * format_utc, which take the time as an argument, so the expected lines can be written out in
 * full. Filter::parse turns a directive string into a filter, which is then asked for the level of
 * a target or for its overall maximum. The last test needs a process in which no other test has
 * installed a sink.
 */
#include "core/basics/log.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using qy::log::Filter;
using qy::log::Level;

// Level names are padded to five characters, so INFO and WARN get one extra space and the targets
// line up.
TEST(Log, RecordLineFormat) {
    struct Case {
        Level level;
        const char* target;
        const char* message;
        const char* line;
    };
    const std::time_t t = 1740837909;  // 2025-03-01T14:05:09Z
    const Case cases[] = {
        {Level::Info, "quillotype::diagnostics", "hello",
         "[2025-03-01T14:05:09Z INFO  quillotype::diagnostics] hello\n"},
        {Level::Warn, "t", "w", "[2025-03-01T14:05:09Z WARN  t] w\n"},
        {Level::Error, "t", "e", "[2025-03-01T14:05:09Z ERROR t] e\n"},
        {Level::Debug, "t", "d", "[2025-03-01T14:05:09Z DEBUG t] d\n"},
        {Level::Trace, "t", "", "[2025-03-01T14:05:09Z TRACE t] \n"},
        // No target: its space goes too.
        {Level::Info, "", "bare", "[2025-03-01T14:05:09Z INFO ] bare\n"},
        // Continuation lines are indented, a trailing break included.
        {Level::Error, "t", "a\nb\n", "[2025-03-01T14:05:09Z ERROR t] a\n    b\n    \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(qy::log::format_record(t, c.level, c.target, c.message, false), c.line);
    }
    // With colour on, the escape codes wrap the level name alone and the padding comes after the
    // reset, so the visible columns match the plain form.
    EXPECT_EQ(qy::log::format_record(t, Level::Warn, "t", "w", true),
              "[2025-03-01T14:05:09Z \x1b[33mWARN\x1b[0m  t] w\n");
}

TEST(Log, UtcTimestampAgreesWithGmtime) {
    // The fixed seed yields the same times on each run, so a mismatch can be reproduced.
    std::mt19937_64 rng(7);
    std::vector<std::time_t> times = {0, 951782400 /* 2000-02-29 */, 4102444799 /* 2099-12-31 */,
                                      86399, 1740837909};
    // The modulus is the last second of year 9999. It keeps the year at four digits and the text
    // at 20 characters plus the terminator, which fits ours[24].
    for (int i = 0; i < 2000; ++i)
        times.push_back(static_cast<std::time_t>(rng() % 253402300799ULL));
    for (std::time_t t : times) {
        char ours[24];
        qy::log::format_utc(t, ours);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char theirs[32];
        std::strftime(theirs, sizeof theirs, "%Y-%m-%dT%H:%M:%SZ", &tm);
        ASSERT_STREQ(ours, theirs) << "t=" << t;
    }
}

TEST(Log, FilterDirectives) {
    struct Case {
        const char* filter;
        const char* target;
        Level expected;
    };
    const Case cases[] = {
        {"info", "quillotype::app", Level::Info},
        {"WARN", "anything", Level::Warn},
        {"info,quillotype::capture=debug", "quillotype::capture::x11", Level::Debug},
        {"info,quillotype::capture=debug", "quillotype::app", Level::Info},
        // The longest matching prefix wins, whatever the order.
        {"quillotype::capture::x11=trace,quillotype::capture=error", "quillotype::capture::x11",
         Level::Trace},
        {"quillotype::capture=error,quillotype::capture::x11=trace", "quillotype::capture::wl",
         Level::Error},
        {"info,quillotype::gpu=warn", "quillotype::gpu::shader", Level::Warn},
        {"off", "quillotype::app", Level::Off},
        // Directives that do not parse are skipped.
        {"info,t=loud,=debug", "t", Level::Info},
        {" debug , t = warn ", "t", Level::Warn},
        // Without a bare level, errors still get through elsewhere.
        {"t=debug", "other", Level::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " / " + c.target);
        EXPECT_EQ(Filter::parse(c.filter).level_for(c.target), c.expected);
    }
    // The maximum is the most verbose level among the directives: t=trace lifts it to Trace
    // although the bare level is warn.
    EXPECT_EQ(Filter::parse("warn,t=trace").max_level(), Level::Trace);
    EXPECT_EQ(Filter::parse("warn").max_level(), Level::Warn);
}

TEST(Log, NothingIsEnabledBeforeInstall) {
    // The unit test binary never installs a sink: libraries may log freely.
    ASSERT_FALSE(qy::log::installed());
    EXPECT_FALSE(qy::log::enabled(Level::Error, "quillotype::app"));
    qy::log::error("quillotype::app", "dropped {}", 1);
}

}  // namespace
