// Session detection, the scale cache, pointer scaling and the X11 helpers
// that parse what the server hands over.

#include "capture/platform/session.hpp"
#include "capture/platform/x11/connection.hpp"
#include "capture/platform/x11/x11_backend.hpp"
#include "capture/platform/x11/x11_grabber.hpp"
#include "capture/screen/pointer.hpp"
#include "fake_backend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace qy::capture::test {
namespace {

using namespace std::chrono_literals;
using platform::x11::ByteOrder;

// One row of the session table. A null pointer means the variable is absent from the environment,
// which is a different state from an empty string.
struct EnvCase {
    const char* session_type;  // nullptr: unset
    const char* wayland_display;
    bool expected;
};

// Puts one variable into the exact state a case asks for, overwriting or removing whatever the
// previous case left. It changes the environment of the whole process, so callers have to restore
// it.
void set_or_unset(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Either variable alone is enough: x11 with wayland-0 still counts as Wayland. Letter case is
// ignored and a socket path is accepted, while my-display is not. A value holding the byte 0xFF is
// rejected even after a matching wayland- prefix.
TEST(Session, IsWaylandReadsBothVariables) {
    const EnvCase cases[] = {
        {"wayland", nullptr, true},
        {"WayLand", nullptr, true},
        {"x11", nullptr, false},
        {nullptr, "WAYLAND-0", true},
        {nullptr, "/run/user/1000/wayland-1", true},
        {nullptr, "my-display", false},
        {"x11", "wayland-0", true},
        {nullptr, nullptr, false},
        {"\xff\xfe", nullptr, false},
        {nullptr, "wayland-\xff", false},
    };
    const char* old_type = std::getenv("XDG_SESSION_TYPE");
    const char* old_display = std::getenv("WAYLAND_DISPLAY");
    // The text is copied because setenv and unsetenv may invalidate what getenv returned. The old
    // pointers serve afterwards only to tell unset from empty.
    const std::string keep_type = old_type ? old_type : "", keep_display = old_display ? old_display : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.session_type ? c.session_type : "(unset)") << " / "
                                        << (c.wayland_display ? c.wayland_display : "(unset)"));
        set_or_unset("XDG_SESSION_TYPE", c.session_type);
        set_or_unset("WAYLAND_DISPLAY", c.wayland_display);
        EXPECT_EQ(platform::is_wayland(), c.expected);
    }
    // Restores what the test found, so later tests in this process see the original session.
    // EXPECT_EQ does not return on failure, so a failed case still reaches this point.
    set_or_unset("XDG_SESSION_TYPE", old_type ? keep_type.c_str() : nullptr);
    set_or_unset("WAYLAND_DISPLAY", old_display ? keep_display.c_str() : nullptr);
}

// The cache takes the time as an argument, so the test moves through the three seconds without
// sleeping. The backend's call counter shows which reads were answered from the cache.
TEST(Session, ScaleIsCachedForThreeSeconds) {
    FakeBackend b;
    b.monitors = {FakeMonitor{.scale = 2.0f}};
    platform::ScaleCache cache;
    // Starting 100 s after the clock's epoch keeps the later step back of 10 s at a positive time.
    const auto t0 = platform::ScaleCache::Clock::time_point{} + 100s;
    EXPECT_EQ(cache.get(b, t0), 2.0f);
    b.monitors[0].scale = 1.5f;
    // At an age of 2999 ms the old 2.0 is still returned although the monitor now reports 1.5.
    EXPECT_EQ(cache.get(b, t0 + 2999ms), 2.0f);
    EXPECT_EQ(b.list_monitor_calls, 1);
    // A stamp in the future (the clock went back) still counts as fresh.
    EXPECT_EQ(cache.get(b, t0 - 10s), 2.0f);
    // The limit is exclusive: at an age of exactly 3 s the value is read again. The count of 2
    // below also proves that the read at t0 - 10s did not list the monitors.
    EXPECT_EQ(cache.get(b, t0 + 3s), 1.5f);
    EXPECT_EQ(b.list_monitor_calls, 2);
    cache.invalidate();
    b.monitors[0].scale = 1.25f;
    // The time equals that of the previous read, so only the invalidation can explain the new
    // value.
    EXPECT_EQ(cache.get(b, t0 + 3s), 1.25f);
}

// Only the first monitor counts, so 1.75 wins over 3.0. Any scale that is not finite and positive
// gives 1.0, as do an empty list and a failed one.
TEST(Session, FirstMonitorScaleFallsBackToOne) {
    struct Case {
        const char* name;
        std::vector<FakeMonitor> monitors;
        bool fail;
        float expected;
    };
    const Case cases[] = {
        {"first monitor", {FakeMonitor{.scale = 1.75f}, FakeMonitor{.scale = 3.0f}}, false, 1.75f},
        {"no monitors", {}, false, 1.0f},
        {"list fails", {FakeMonitor{.scale = 2.0f}}, true, 1.0f},
        {"unreadable", {FakeMonitor{.scale = std::nullopt}}, false, 1.0f},
        {"zero", {FakeMonitor{.scale = 0.0f}}, false, 1.0f},
        {"negative", {FakeMonitor{.scale = -2.0f}}, false, 1.0f},
        {"NaN", {FakeMonitor{.scale = NAN}}, false, 1.0f},
        {"infinite", {FakeMonitor{.scale = INFINITY}}, false, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend b;
        b.monitors = c.monitors;
        // The failing case still holds a monitor with scale 2.0, so its 1.0 can only come from the
        // failure.
        b.monitors_fail = c.fail;
        EXPECT_EQ(platform::first_monitor_scale(b), c.expected);
    }
}

TEST(Pointer, LogicalPositionIsFlooredAtTheScale) {
    struct Case {
        std::int32_t x, y;
        float scale;
        core::IPoint expected;
    };
    const Case cases[] = {
        {301, -1, 1.5f, {200, -1}},
        {301, -1, 1.0f, {301, -1}},
        {3839, 2159, 2.0f, {1919, 1079}},
        {-3, 5, 2.0f, {-2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " @" << c.scale);
        EXPECT_EQ(screen::logical_pointer(c.x, c.y, c.scale), c.expected);
    }
}

// The scale is the DPI divided by 96, so 144 gives 1.5 and 120.0 gives 1.25. Blanks around the key
// and value, a carriage return and a missing last newline are tolerated. The key must match whole,
// so Xft.dpix is ignored, and a value that is zero, negative or not a number gives no scale.
TEST(X11Parsing, XftDpiGivesTheScale) {
    struct Case {
        const char* db;
        std::optional<float> expected;
    };
    const Case cases[] = {
        {"Xft.dpi:\t192\n", 2.0f},
        {"Xcursor.size: 24\nXft.dpi: 144\nXft.antialias: 1\n", 1.5f},
        {"  Xft.dpi :  120.0  \r\n", 1.25f},
        {"Xft.dpi: 96", 1.0f},
        {"Xft.dpix: 192\n", std::nullopt},
        {"Xft.dpi: 0\n", std::nullopt},
        {"Xft.dpi: -96\n", std::nullopt},
        {"Xft.dpi: lots\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(platform::x11::xft_scale(c.db), c.expected);
    }
}

TEST(X11Parsing, WmClassAndTitles) {
    using platform::x11::strip_trailing_nuls;
    using platform::x11::wm_class_name;
    // The property holds two NUL-terminated strings and the second is wanted. The explicit length,
    // 4 + 1 + 4 + 1 = 10, is needed because a view built from a plain literal would end at the
    // first NUL.
    EXPECT_EQ(wm_class_name(std::string_view("term\0Term\0", 10)), "Term");
    EXPECT_EQ(wm_class_name(std::string_view("term\0Term", 9)), "Term");
    EXPECT_EQ(wm_class_name("noNul"), "");
    EXPECT_EQ(wm_class_name(std::string_view("only\0", 5)), "");
    EXPECT_EQ(strip_trailing_nuls(std::string("Title\0\0\0", 8)), "Title");
    // Only NULs at the end are removed; one inside the text stays.
    EXPECT_EQ(strip_trailing_nuls(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(X11Parsing, ColourMasksAndPixelConversion) {
    using platform::x11::eight_bit_shift;
    EXPECT_EQ(eight_bit_shift(0xFF0000), 16u);
    EXPECT_EQ(eight_bit_shift(0xFF), 0u);
    EXPECT_EQ(eight_bit_shift(0xFF000000), 24u);
    // A mask must be one run of exactly eight set bits: 0x7F has seven, 0x1FF has nine, and 0xF0F0
    // has eight but in two runs.
    EXPECT_EQ(eight_bit_shift(0x7F), std::nullopt);
    EXPECT_EQ(eight_bit_shift(0x1FF), std::nullopt);
    EXPECT_EQ(eight_bit_shift(0xF0F0), std::nullopt);
    EXPECT_EQ(eight_bit_shift(0), std::nullopt);

    // Two pixels 0x00112233 and 0x00AABBCC as the server sends them in each
    // byte order; red at bit 16, green at 8, blue at 0.
    const std::uint8_t lsb[] = {0x33, 0x22, 0x11, 0x00, 0xCC, 0xBB, 0xAA, 0x00};
    const std::uint8_t msb[] = {0x00, 0x11, 0x22, 0x33, 0x00, 0xAA, 0xBB, 0xCC};
    // The fourth byte is 255 although the unused byte of each source pixel is 0, so alpha is
    // written and not copied.
    const std::uint8_t want[] = {0x11, 0x22, 0x33, 255, 0xAA, 0xBB, 0xCC, 255};
    std::uint8_t out[8] = {};
    platform::x11::convert_pixels(lsb, 2, 1, ByteOrder::LsbFirst, 16, 8, 0, out);
    EXPECT_EQ(std::memcmp(out, want, 8), 0);
    platform::x11::convert_pixels(msb, 2, 1, ByteOrder::MsbFirst, 16, 8, 0, out);
    EXPECT_EQ(std::memcmp(out, want, 8), 0);
    // Blue-first visuals (red at bit 0).
    const std::uint8_t bgr_want[] = {0x33, 0x22, 0x11, 255, 0xCC, 0xBB, 0xAA, 255};
    platform::x11::convert_pixels(lsb, 2, 1, ByteOrder::LsbFirst, 0, 8, 16, out);
    EXPECT_EQ(std::memcmp(out, bgr_want, 8), 0);
}

// The conversion as it was written first, one pixel at a time: what the
// vector path must give byte for byte.
std::vector<std::uint8_t> reference_rgba(const std::vector<std::uint8_t>& src, bool lsb_first,
                                         std::uint32_t rs, std::uint32_t gs, std::uint32_t bs) {
    std::vector<std::uint8_t> out(src.size());
    // Reads four bytes per step, so the size of src must be a multiple of 4.
    for (std::size_t i = 0; i < src.size(); i += 4) {
        // Building the value with shifts makes the result independent of the host's byte order.
        // Each byte is widened first, since a plain uint8_t would promote to signed int and a
        // shift by 24 could reach the sign bit.
        const std::uint32_t p =
            lsb_first ? std::uint32_t{src[i]} | std::uint32_t{src[i + 1]} << 8 |
                            std::uint32_t{src[i + 2]} << 16 | std::uint32_t{src[i + 3]} << 24
                      : std::uint32_t{src[i + 3]} | std::uint32_t{src[i + 2]} << 8 |
                            std::uint32_t{src[i + 1]} << 16 | std::uint32_t{src[i]} << 24;
        // The cast keeps the low eight bits, so a shift of 20 selects bits 20 to 27.
        out[i] = static_cast<std::uint8_t>(p >> rs);
        out[i + 1] = static_cast<std::uint8_t>(p >> gs);
        out[i + 2] = static_cast<std::uint8_t>(p >> bs);
        out[i + 3] = 255;
    }
    return out;
}

TEST(X11Parsing, ServerOrderConversionMatchesThePixelByPixelOneAtOddSizes) {
    struct Layout {
        bool lsb;
        std::uint32_t rs, gs, bs;
    };
    // BGRX (the usual), RGBX, both byte orders, fields in the top byte, and
    // fields off byte boundaries (the scalar path).
    const Layout layouts[] = {{true, 16, 8, 0},  {true, 0, 8, 16},  {false, 16, 8, 0},
                              {false, 0, 8, 16}, {true, 24, 16, 8}, {false, 8, 16, 24},
                              {true, 20, 10, 2}, {false, 21, 11, 1}};
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {641, 481}, {1, 997}, {997, 1}, {1, 1}, {3, 5}, {5, 3}, {7, 2}};
    // A fixed start gives the same bytes on every run. The seed carries on from case to case, so
    // the cases do not share one pattern.
    std::uint32_t seed = 1;
    for (const auto& l : layouts)
        for (auto [w, h] : sizes) {
            SCOPED_TRACE(fmt::format("{}x{} lsb {} shifts {} {} {}", w, h, l.lsb, l.rs, l.gs, l.bs));
            std::vector<std::uint8_t> src(std::size_t{w} * h * 4);
            // Unsigned arithmetic wraps by definition. The byte comes from bits 16 to 23 because
            // the lowest bits of such a generator repeat after very few steps.
            for (auto& b : src) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
            std::vector<std::uint8_t> got(src.size());
            platform::x11::convert_pixels(src.data(), w, h,
                                          l.lsb ? ByteOrder::LsbFirst : ByteOrder::MsbFirst, l.rs,
                                          l.gs, l.bs, got.data());
            EXPECT_EQ(got, reference_rgba(src, l.lsb, l.rs, l.gs, l.bs));
        }
}

TEST(X11Parsing, ConversionOfALargeImageMatchesRowByRow) {
    // The parallel split must not change a byte: compare against a serial pass.
    const std::uint32_t w = 317, h = 411;
    std::vector<std::uint8_t> src(std::size_t{w} * h * 4);
    // The pattern repeats every 256 bytes while a row is 317 * 4 = 1268 bytes, so neighbouring
    // rows start at different points in it and a row written to the wrong neighbour would show.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 131 + 7);
    std::vector<std::uint8_t> whole(src.size()), rows(src.size());
    platform::x11::convert_pixels(src.data(), w, h, ByteOrder::LsbFirst, 16, 8, 0, whole.data());
    // Rows are packed without padding, so row y starts at byte y * w * 4 in both buffers.
    for (std::uint32_t y = 0; y < h; ++y)
        platform::x11::convert_pixels(src.data() + y * w * 4, w, 1, ByteOrder::LsbFirst, 16, 8, 0,
                                      rows.data() + y * w * 4);
    EXPECT_EQ(whole, rows);
}

}  // namespace
}  // namespace qy::capture::test
