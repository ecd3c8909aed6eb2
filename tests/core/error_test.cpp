/*
 * Exercises the error type, Result with its propagation macros, and the numeric helpers for
 * saturating casts and NaN-aware ordering. Small functions near the top fail on purpose, and the
 * tests check the text that comes out after each layer has added its context. Fragile counts its
 * live objects and can throw while being copied, which shows whether Result keeps its old content
 * and destroys what it holds exactly once. Its counter and switch are static, so a test using them
 * has to leave both as it found them.
 */
#include "core/basics/error.hpp"
#include "core/basics/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

// A plain int converts to a successful Result and qy::fail to a failed one, so both returns need
// no wrapping.
qy::Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return qy::fail("not a digit: {}", c);
    return c - '0';
}

qy::Result<int> sum_digits(const char* text) {
    int sum = 0;
    // On failure the macro returns from sum_digits with the context added, otherwise it yields the
    // digit. "1x3" adds 1, stops at x and never reads the 3. An empty text gives 0.
    for (const char* p = text; *p; ++p) sum += QY_TRY_CTX(parse_digit(*p), "reading \"{}\"", text);
    return sum;
}

qy::Result<void> check_positive(int v) {
    if (v <= 0) return qy::fail("{} is not positive", v);
    return qy::ok();
}

qy::Result<int> twice_positive(int v) {
    // A Result<void> has no value to use, so the macro stands alone as a statement and only the
    // early return matters.
    QY_TRY(check_positive(v));
    return 2 * v;
}

TEST(Error, ContextChainJoinsOutermostFirst) {
    auto e = qy::error("disk full");
    // Each call puts its text in front of the earlier ones, so the innermost cause is added first.
    // message() still gives that cause alone.
    e.context("writing base.png").context("saving capture.qyproj");
    EXPECT_EQ(e.to_string(), "saving capture.qyproj: writing base.png: disk full");
    EXPECT_EQ(e.message(), "disk full");
}

TEST(Error, TryPropagatesAndAddsContext) {
    EXPECT_EQ(*sum_digits("123"), 6);
    auto r = sum_digits("1x3");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "reading \"1x3\": not a digit: x");

    EXPECT_EQ(*twice_positive(4), 8);
    EXPECT_EQ(twice_positive(-1).error().to_string(), "-1 is not positive");
}

TEST(Error, ResultHoldsMoveOnlyValues) {
    qy::Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
    ASSERT_TRUE(r);
    // The move is required: unique_ptr cannot be copied, so taking it from an lvalue result would
    // not compile.
    auto p = std::move(r).value();
    EXPECT_EQ(*p, 7);
    auto mapped = qy::Result<int>(3).transform([](int v) { return v * 10; });
    EXPECT_EQ(*mapped, 30);
    // transform wraps the plain return value, while and_then expects a function that itself
    // returns a Result. Here -3 is passed on and twice_positive refuses it.
    auto chained = qy::Result<int>(-3).and_then(twice_positive);
    EXPECT_FALSE(chained);
}

// Counts live copies and throws from its copy constructor when asked.
struct Fragile {
    static inline int live = 0;
    static inline bool throw_on_copy = false;
    int v = 0;
    explicit Fragile(int value) : v(value) { ++live; }
    Fragile(const Fragile& o) : v(o.v) {
        // Throws before the counter goes up. An object whose constructor throws gets no destructor
        // call, so counting first would leave live one too high.
        if (throw_on_copy) throw std::runtime_error("copy failed");
        ++live;
    }
    // A moved-from object still exists and will be destroyed, so the source stays counted and the
    // new object adds one.
    Fragile(Fragile&& o) noexcept : v(o.v) { ++live; }
    Fragile& operator=(const Fragile& o) {
        // Throws before v is written, so a failed assignment leaves the target's value alone. No
        // object is created, so live does not change.
        if (throw_on_copy) throw std::runtime_error("copy failed");
        v = o.v;
        return *this;
    }
    Fragile& operator=(Fragile&&) noexcept = default;
    ~Fragile() { --live; }
};

TEST(Error, AssignmentThatThrowsLeavesTheTargetAsItWas) {
    {
        qy::Result<Fragile> value = Fragile(1);
        qy::Result<Fragile> failed = qy::fail("gone");
        const qy::Result<Fragile> other = Fragile(2);
        Fragile::throw_on_copy = true;
        // The first assignment has to turn an error into a value, the second replaces one value
        // with another. Both need a copy, which throws, and afterwards each target must hold what
        // it held before.
        EXPECT_THROW(failed = other, std::runtime_error);
        EXPECT_THROW(value = other, std::runtime_error);
        // The switch is static, so it has to be reset before the copy below, which is meant to
        // succeed.
        Fragile::throw_on_copy = false;
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().to_string(), "gone");
        ASSERT_TRUE(value);
        EXPECT_EQ(value->v, 1);
        // Every switch between value and error, by copy and by move.
        failed = other;
        EXPECT_EQ(failed->v, 2);
        value = qy::Result<Fragile>(qy::fail("now an error"));
        EXPECT_FALSE(value);
        value = std::move(failed);
        EXPECT_EQ(value->v, 2);
        // The three are value, other and failed. failed was moved from, but it still holds a
        // Fragile.
        EXPECT_EQ(Fragile::live, 3);
    }
    // All results are gone at this point. A positive count would mean a leaked object, a negative
    // one a double destruction.
    EXPECT_EQ(Fragile::live, 0);
}

// GoogleTest runs suites whose names end in DeathTest before the others.
TEST(ErrorDeathTest, ValueOnAnErrorNamesTheCaller) {
    const qy::Result<int> r = qy::fail("no number");
    const qy::Result<void> v = qy::fail("no luck");
    // The line of the call, not one inside the error header.
    EXPECT_DEATH((void)r.value(), "no number \\(.*error_test\\.cpp:[0-9]+\\)");
    EXPECT_DEATH(v.value(), "no luck \\(.*error_test\\.cpp:[0-9]+\\)");
}

TEST(SaturateCast, FloatToIntegerTable) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float in;
        std::int32_t i32;
        std::uint8_t u8;
        std::uint32_t u32;
    };
    // NaN becomes 0, out-of-range input goes to the nearest limit, and fractions are cut towards
    // zero: -3.9 gives -3 as int32 and 0 as an unsigned type. 300 fits int32 but stops at 255 for
    // uint8. 3e9 is exact as a float and lies between the int32 and uint32 limits.
    const Case cases[] = {
        {0.0f, 0, 0, 0},
        {nan, 0, 0, 0},
        {-nan, 0, 0, 0},
        {inf, INT32_MAX, 255, UINT32_MAX},
        {-inf, INT32_MIN, 0, 0},
        {3.9f, 3, 3, 3},
        {-3.9f, -3, 0, 0},
        {300.0f, 300, 255, 300},
        {3e9f, INT32_MAX, 255, 3000000000u},
        {-3e9f, INT32_MIN, 0, 0},
        {1e30f, INT32_MAX, 255, UINT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "input " << c.in);
        EXPECT_EQ(qy::saturate_cast<std::int32_t>(c.in), c.i32);
        EXPECT_EQ(qy::saturate_cast<std::uint8_t>(c.in), c.u8);
        EXPECT_EQ(qy::saturate_cast<std::uint32_t>(c.in), c.u32);
    }
    EXPECT_EQ(qy::saturate_cast<std::int64_t>(1e300), INT64_MAX);
    EXPECT_EQ(qy::saturate_cast<std::uint64_t>(1e300), UINT64_MAX);
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3, unlike rounding to even.
    EXPECT_EQ(qy::saturate_round<int>(2.5), 3);
    EXPECT_EQ(qy::saturate_round<int>(-2.5), -3);
}

TEST(TotalLess, SortsNaNLast) {
    std::vector<float> v = {3.0f, std::nanf(""), -1.0f, std::numeric_limits<float>::infinity(), 0.0f};
    // With plain < a NaN breaks the ordering std::sort requires, and the result is undefined.
    // total_less gives it a fixed place, after infinity.
    std::sort(v.begin(), v.end(), qy::total_less<float>);
    EXPECT_EQ(v[0], -1.0f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(v[2], 3.0f);
    EXPECT_TRUE(std::isinf(v[3]));
    EXPECT_TRUE(std::isnan(v[4]));
}

}  // namespace
