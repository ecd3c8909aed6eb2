/*
 * Checks the stamp table and the functions that turn its SVG pictures, other SVG strings and key
 * cap labels into pixmaps. The table tests compare SVG text. The rendering tests then probe single
 * pixels, sizes and counts of solid pixels, and a render that fails is expected to test false.
 * render_builtin() goes through a cache that tests in one process share, so the cache tests
 * measure changes from the size they find at their start.
 */
#include "core/render/stamps.hpp"
#include "support/regex.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace {

using namespace qy::core;
namespace stamps = qy::core::render::stamps;

// Counts alpha of exactly 255, so partly covered edge pixels are left out. Callers compare the
// count with a lower bound or another rendering, not with an exact number.
std::size_t opaque_pixels(const Pixmap& pm) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < pm.height(); ++y)
        for (std::uint32_t x = 0; x < pm.width(); ++x) n += pm.pixel(x, y).a == 255;
    return n;
}

bool all_transparent(const Pixmap& pm) {
    for (std::uint32_t y = 0; y < pm.height(); ++y)
        for (std::uint32_t x = 0; x < pm.width(); ++x)
            if (pm.pixel(x, y).a != 0) return false;
    return true;
}

// The prefix must match the table byte for byte, because the quoted pictures are compared as
// strings. Rendered at 128 × 128, a point of the body lies at twice its coordinates.
std::string frame(std::string_view body) {
    return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 64 64' width='64' height='64'>" +
           std::string(body) + "</svg>";
}

TEST(Stamps, TableKeysCategoriesAndQuotedPictures) {
    std::set<std::string_view> keys;
    for (const auto& s : stamps::k_stamps) EXPECT_TRUE(keys.insert(s.key).second) << s.key;
    EXPECT_EQ(stamps::k_stamps.front().key, "check");
    // The concurrency test below indexes the table from 27 to 33, so moving this row changes which
    // pictures it draws.
    EXPECT_EQ(stamps::k_stamps[27].key, "badge-new");
    EXPECT_EQ(stamps::k_stamps.back().key, "device-mouse");
    EXPECT_EQ(stamps::categories(),
              (std::vector<std::string_view>{"Basic", "Badges", "Cursors", "Devices", "Keys"}));

    const std::pair<std::string_view, std::string_view> quoted[] = {
        {"check",
         "<circle cx='32' cy='32' r='29' fill='#2EB84F'/><path d='M18 33 L28 43 L47 22' "
         "fill='none' stroke='#fff' stroke-width='7' stroke-linecap='round' "
         "stroke-linejoin='round'/>"},
        {"warning",
         "<path d='M32 4 L62 58 H2 Z' fill='#FFC22B' stroke='#B37F00' stroke-width='2' "
         "stroke-linejoin='round'/><rect x='28.5' y='22' width='7' height='20' rx='3' "
         "fill='#2B2B2B'/><circle cx='32' cy='49' r='4' fill='#2B2B2B'/>"},
        {"badge-new",
         "<path d='M32 2 L38 10 L48 6 L49 16 L59 18 L55 28 L62 35 L53 40 L55 50 L45 50 L40 59 "
         "L32 53 L24 59 L19 50 L9 50 L11 40 L2 35 L9 28 L5 18 L15 16 L16 6 L26 10 Z' "
         "fill='#EF3B2D'/><text x='32' y='38' font-family='Inter' font-weight='bold' "
         "font-size='15' text-anchor='middle' fill='#fff'>NEW</text>"},
        {"badge-done",
         "<rect x='4' y='14' width='56' height='36' rx='6' fill='none' stroke='#2EB84F' "
         "stroke-width='4' transform='rotate(-12 32 32)'/><text x='32' y='39' "
         "font-family='Inter' font-weight='bold' font-size='17' text-anchor='middle' "
         "fill='#2EB84F' transform='rotate(-12 32 32)'>DONE</text>"},
        {"cursor-arrow",
         "<path d='M14 4 L14 50 L25 40 L32 57 L40 54 L33 37 L48 37 Z' fill='#000' "
         "stroke='#fff' stroke-width='3' stroke-linejoin='round'/>"},
    };
    for (const auto& [key, body] : quoted) {
        SCOPED_TRACE(key);
        const auto* row = std::find_if(stamps::k_stamps.begin(), stamps::k_stamps.end(),
                                       [&](const auto& s) { return s.key == key; });
        ASSERT_NE(row, stamps::k_stamps.end());
        EXPECT_EQ(row->svg, frame(body));
    }
}

// Every picture keeps to the small SVG vocabulary the stamps are drawn in,
// so it renders the same with any conforming SVG renderer.
TEST(Stamps, PicturesUseOnlyTheAllowedVocabulary) {
    const std::set<std::string> elements = {"path", "circle", "rect", "g", "text"};
    const std::set<std::string> attributes = {"d",
                                              "cx",
                                              "cy",
                                              "r",
                                              "x",
                                              "y",
                                              "width",
                                              "height",
                                              "rx",
                                              "fill",
                                              "fill-opacity",
                                              "stroke",
                                              "stroke-width",
                                              "stroke-linecap",
                                              "stroke-linejoin",
                                              "transform",
                                              "font-family",
                                              "font-weight",
                                              "font-size",
                                              "text-anchor"};
    // Groups are 1 the closing slash, 2 the element name, 3 the attribute run and 4 the
    // self-closing slash. A tag with a capital in its name or double-quoted values does not match,
    // so it stays in the leftover text and fails the check on stray text.
    const std::string tag = R"(<(/?)([a-z]+)((?:\s+[a-z-]+='[^']*')*)\s*(/?)>)";
    const std::string attr = R"(([a-z-]+)='([^']*)')";
    // Lower-case letters are missing from the class, so relative commands fail: "M18 33 L28 43"
    // matches and "m18 33 l10 10" does not.
    const std::string path_data = R"(^[MLHVCAZ0-9 .,\-]*$)";
    const std::string rotation = R"(^rotate\(-?[0-9.]+ 32 32\)$)";
    for (const auto& s : stamps::k_stamps) {
        SCOPED_TRACE(s.key);
        const std::string svg(s.svg);
        const std::string head =
            "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 64 64' width='64' height='64'>";
        ASSERT_TRUE(svg.starts_with(head));
        ASSERT_TRUE(svg.ends_with("</svg>"));
        std::string body = svg.substr(head.size(), svg.size() - head.size() - 6);
        // Remove the tags one by one; only the words of text elements remain.
        std::string rest;
        std::size_t last = 0;
        for (const auto& m : qy::test::regex_find_all(body, tag)) {
            // Copies the gap between the previous match and this one. For a text element holding
            // NEW, both tags vanish and rest gains NEW.
            rest += body.substr(last, m.position - last);
            last = m.position + m.length;
            EXPECT_TRUE(elements.count(m.groups[2])) << m.groups[2];
            for (const auto& a : qy::test::regex_find_all(m.groups[3], attr)) {
                const std::string& name = a.groups[1];
                const std::string& value = a.groups[2];
                EXPECT_TRUE(attributes.count(name)) << name;
                if (name == "d") {
                    EXPECT_TRUE(qy::test::regex_match(value, path_data)) << value;
                }
                if (name == "transform") {
                    EXPECT_TRUE(qy::test::regex_match(value, rotation)) << value;
                }
            }
        }
        // Without the tail, anything behind the last tag would go unchecked. If nothing matched,
        // last is still 0 and the whole body lands in rest.
        rest += body.substr(last);
        for (char c : rest) EXPECT_TRUE(c >= 'A' && c <= 'Z') << "stray text: " << rest;

        const auto pm = stamps::render_builtin(s.key, 64, 64);
        ASSERT_TRUE(pm);
        EXPECT_GT(opaque_pixels(*pm), 200u) << "draws something solid";
    }
}

TEST(Stamps, AspectCountsCharactersOfKeyCapLabels) {
    const std::pair<std::string, float> cases[] = {
        {"check", 1.0f},     {"key:", 1.0f},          {"key:A", 1.08f},        {"key:Ctrl", 1.92f},
        {"key:ÄÖÜé", 1.92f}, {"key:ABCDEFGH", 3.04f}, {"key:ABCDEFGHI", 3.2f}, {"nonsense", 1.0f},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_NEAR(stamps::aspect(key), expected, 1e-5) << key;
}

TEST(Stamps, RenderSvgStretchesAndRefusesWhatItCannotDraw) {
    EXPECT_FALSE(stamps::render_svg("not an svg", 16, 16));
    EXPECT_FALSE(stamps::render_svg(frame(""), 536870912, 1));

    // A side of 0 is no error: it is raised to 1, and the pixmap comes back with that size and
    // nothing visible in it.
    const auto thin = stamps::render_svg(stamps::k_stamps[0].svg, 0, 16);
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->width(), 1u);
    EXPECT_EQ(thin->height(), 16u);
    EXPECT_TRUE(all_transparent(*thin));

    // The round "check" at 128 × 64 becomes an ellipse reaching near both
    // sides; kept in proportion it would sit in the middle 64 columns.
    const auto wide = stamps::render_svg(stamps::k_stamps[0].svg, 128, 64);
    ASSERT_TRUE(wide);
    ASSERT_EQ(wide->width(), 128u);
    // The circle spans x 3 to 61, which doubled is 6 to 122, so columns 10 and 118 are inside it.
    // The height is not stretched, so the circle starts at row 3 and row 2 stays clear.
    EXPECT_EQ(wide->pixel(10, 32), (Rgba8{0x2E, 0xB8, 0x4F, 255}));
    EXPECT_EQ(wide->pixel(118, 32), (Rgba8{0x2E, 0xB8, 0x4F, 255}));
    EXPECT_EQ(wide->pixel(64, 2).a, 0);

    // Wider than the rasteriser's largest surface: drawn in bands.
    const auto band = stamps::render_svg(
        frame("<rect x='0' y='0' width='64' height='64' fill='#1F7AEB'/>"), 40000, 2);
    ASSERT_TRUE(band);
    EXPECT_EQ(band->pixel(0, 0), (Rgba8{0x1F, 0x7A, 0xEB, 255}));
    EXPECT_EQ(band->pixel(39999, 1), (Rgba8{0x1F, 0x7A, 0xEB, 255}));
}

TEST(Stamps, RenderSvgFollowsNoReferenceToFiles) {
    // A real, readable picture on disk: following the reference would draw it.
    const auto dir = std::filesystem::temp_directory_path() / "qy-stamps-test";
    std::filesystem::create_directories(dir);
    const auto svg_file = dir / "red.svg";
    // The stream is a temporary, closed at the end of this statement, so the picture is complete
    // on disk before the render below.
    std::ofstream(svg_file) << frame("<rect x='0' y='0' width='64' height='64' fill='#f00'/>");
    // Names the same file as a file URL, as a plain path and as a bare name. Each image would fill
    // the whole 8 × 8 area with red, so following just one fails the test.
    const std::string refs =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='8' height='8'><image width='8' height='8' xlink:href='file://" +
        svg_file.string() + "'/><image width='8' height='8' xlink:href='" + svg_file.string() +
        "'/><image width='8' height='8' xlink:href='red.svg'/></svg>";
    const auto pm = stamps::render_svg(refs, 8, 8);
    ASSERT_TRUE(pm);
    EXPECT_TRUE(all_transparent(*pm));
    std::filesystem::remove_all(dir);
}

// Text is set in the embedded Inter only: a family the system has renders
// exactly as Inter does, and the bold face is there.
TEST(Stamps, SvgTextUsesOnlyTheStampFonts) {
    auto word = [](std::string_view family, std::string_view weight) {
        return stamps::render_svg(frame("<text x='32' y='40' font-family='" + std::string(family) +
                                        "' font-weight='" + std::string(weight) +
                                        "' font-size='20' text-anchor='middle' "
                                        "fill='#000'>Wig</text>"),
                                  128, 128);
    };
    const auto inter = word("Inter", "bold");
    const auto other = word("DejaVu Sans", "bold");
    const auto serif = word("serif", "bold");
    const auto regular = word("Inter", "normal");
    ASSERT_TRUE(inter && other && serif && regular);
    EXPECT_GT(opaque_pixels(*inter), 100u);
    EXPECT_EQ(*inter, *other);
    EXPECT_EQ(*inter, *serif);
    EXPECT_NE(*inter, *regular);
    EXPECT_GT(opaque_pixels(*inter), opaque_pixels(*regular));

    // The badge word is drawn: white pixels inside the red star.
    const auto badge = stamps::render_builtin("badge-new", 128, 128);
    ASSERT_TRUE(badge);
    std::size_t white = 0;
    // At twice the size the word's baseline, y 38, falls on row 76 and its middle, x 32, on column
    // 64, so the window surrounds it. Edge pixels blended with the red are not counted.
    for (std::uint32_t y = 50; y < 80; ++y)
        for (std::uint32_t x = 30; x < 98; ++x)
            white += badge->pixel(x, y) == Rgba8{255, 255, 255, 255};
    EXPECT_GT(white, 60u);
}

TEST(Stamps, KeyCaps) {
    const auto tiny = stamps::render_builtin("key:", 2, 2);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->width(), 4u);
    EXPECT_EQ(tiny->height(), 4u);

    const Rgba8 rim{154, 154, 154, 255}, face{250, 250, 250, 255};
    const auto blank = stamps::render_builtin("key:", 100, 40);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->pixel(0, 20).a, 0) << "outside the rim";
    EXPECT_EQ(blank->pixel(50, 36), rim) << "the thick bottom edge";
    EXPECT_EQ(blank->pixel(50, 20), face) << "a cap without a label";

    // Finds the first and last column holding label ink. The limit of 120 leaves out the rim,
    // whose red is 154, and the face at 250. With no dark pixel the pair is {width, 0}.
    auto dark_columns = [](const Pixmap& pm) {
        std::uint32_t lo = pm.width(), hi = 0;
        for (std::uint32_t y = 0; y < pm.height(); ++y)
            for (std::uint32_t x = 0; x < pm.width(); ++x)
                if (pm.pixel(x, y).r < 120 && pm.pixel(x, y).a == 255)
                    lo = std::min(lo, x), hi = std::max(hi, x);
        return std::pair{lo, hi};
    };
    const auto a = stamps::render_key("A", 100, 40);
    ASSERT_TRUE(a);
    const auto [a_lo, a_hi] = dark_columns(*a);
    EXPECT_LT(a_lo, 50u);
    EXPECT_GT(a_hi, 50u);
    EXPECT_LT(a_hi - a_lo, 30u) << "a short label keeps its size";
    // A long label shrinks to 85 % of the face: it stays inside the face.
    const auto longer = stamps::render_key("Backspace Delete", 100, 40);
    ASSERT_TRUE(longer);
    const auto [l_lo, l_hi] = dark_columns(*longer);
    EXPECT_GE(l_lo, 11u);
    EXPECT_LE(l_hi, 89u);
    EXPECT_GT(l_hi - l_lo, 45u) << "and still fills most of it";
    EXPECT_FALSE(stamps::render_key("A", 536870912, 4));
}

TEST(Stamps, UnknownKeysAndFailuresAreNotCached) {
    // Other tests may have left entries behind. The first call below fails on its key, the second
    // on its size, with a valid key.
    const std::size_t before = stamps::render_cache_size();
    EXPECT_FALSE(stamps::render_builtin("no-such-stamp", 32, 32));
    EXPECT_FALSE(stamps::render_builtin("key:A", 536870912, 4));
    EXPECT_EQ(stamps::render_cache_size(), before);

    const auto first = stamps::render_builtin("star", 33, 31);
    const auto again = stamps::render_builtin("star", 33, 31);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), again.get()) << "a hit shares the stored pixmap";
}

TEST(Stamps, CacheIsClearedWholeAboveItsEntryCount) {
    std::size_t largest = 0, clears = 0, previous = stamps::render_cache_size();
    // Each round asks for a new height and so adds an entry. Pixmaps 4 pixels wide take only about
    // 16 to 21 KB, so the entry count is the limit that is reached. From an empty cache, 300
    // rounds show a clearing only if that limit is at most 298.
    for (std::uint32_t i = 0; i < 300; ++i) {
        ASSERT_TRUE(stamps::render_builtin("key:", 4, 1000 + i));
        const std::size_t now = stamps::render_cache_size();
        largest = std::max(largest, now);
        if (now < previous) {
            ++clears;
            // The limit is passed by one before it acts: at limit + 1 entries the next new
            // rendering empties the cache and is then stored, so the size falls to 1.
            EXPECT_EQ(previous, stamps::k_render_cache_max_entries + 1);
            EXPECT_EQ(now, 1u) << "only the new entry stays";
        }
        previous = now;
    }
    EXPECT_EQ(largest, stamps::k_render_cache_max_entries + 1);
    EXPECT_GE(clears, 1u);
}

// Resizing a large stamp renders a new size every frame; the cache must not
// keep all of them.
TEST(Stamps, CacheIsBoundedByBytes) {
    // One pixmap here takes about 7.84 MB at four bytes a pixel, and twelve come to about 94 MB.
    // The bound must hold after every render.
    for (std::uint32_t i = 0; i < 12; ++i) {
        const auto pm = stamps::render_builtin("key:W", 1400 + i, 1400);
        ASSERT_TRUE(pm);
        EXPECT_LE(stamps::render_cache_bytes(), stamps::k_render_cache_max_bytes);
    }
    // One rendering larger than the whole bound is handed out but not kept.
    const std::size_t before = stamps::render_cache_size();
    const auto huge = stamps::render_builtin("key:W", 4200, 4100);
    ASSERT_TRUE(huge);
    // The count must not move: the large pixmap is not added, and stored entries are not cleared
    // to make room for it.
    EXPECT_EQ(stamps::render_cache_size(), before);
    // huge still owns the first pixmap, so its address cannot be reused, and a different address
    // does mean a second rendering.
    EXPECT_NE(huge.get(), stamps::render_builtin("key:W", 4200, 4100).get());
}

TEST(Stamps, ConcurrentRendersMatchSerialOnes) {
    std::vector<Pixmap> serial;
    for (std::uint32_t i = 0; i < 8; ++i)
        serial.push_back(*stamps::render_svg(stamps::k_stamps[27 + i % 7].svg, 90 + i, 90));
    std::vector<std::optional<Pixmap>> parallel(8);
    std::vector<std::thread> threads;
    // The vector has its final size before the threads start and each thread writes its own
    // element, so no lock is needed. i is captured by value because the loop goes on changing it
    // while threads run.
    for (std::uint32_t i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round)
                parallel[i] = stamps::render_svg(stamps::k_stamps[27 + i % 7].svg, 90 + i, 90);
        });
    for (auto& t : threads) t.join();
    for (std::uint32_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(parallel[i]);
        EXPECT_EQ(*parallel[i], serial[i]) << i;
    }
}

TEST(Stamps, CursorImage) {
    const RgbaImage img = stamps::cursor_image(32);
    ASSERT_EQ(img.width(), 32u);
    ASSERT_EQ(img.height(), 32u);
    // At half size, pixel (9, 15) covers x 18 to 20 and y 30 to 32 of the 64-unit box, inside the
    // cursor-arrow path. Pixel (28, 4) starts at x 56, right of that path's last point at x 48.
    EXPECT_EQ(img.pixel(9, 15), (Rgba8{0, 0, 0, 255})) << "inside the arrow";
    EXPECT_EQ(img.pixel(28, 4).a, 0);
}

}  // namespace
