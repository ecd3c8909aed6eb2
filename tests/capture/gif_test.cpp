// The animated GIF writer, checked through giflib's own decoder: the header
// bytes, per-frame rectangles, palettes and transparency, merging and
// delays, and a composited read-back against the source frames.

#include "capture/gif.hpp"
#include "core/basics/parallel.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qy::capture::test {
namespace {

namespace fs = std::filesystem;
using core::RgbaImage;
using core::Rgba8;
using gif::GifWriter;

struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    int delay = 0, disposal = 0, transparent = -1;
    std::vector<GifColorType> palette;
    std::vector<std::uint8_t> indices;
};

struct Decoded {
    int width = 0, height = 0;
    std::vector<Frame> frames;
    std::vector<std::uint8_t> bytes;
};

Decoded decode(const fs::path& path) {
    Decoded d;
    std::ifstream in(path, std::ios::binary);
    d.bytes.assign(std::istreambuf_iterator<char>(in), {});
    int err = 0;
    GifFileType* g = DGifOpenFileName(path.c_str(), &err);
    EXPECT_NE(g, nullptr) << GifErrorString(err);
    if (!g) return d;
    EXPECT_EQ(DGifSlurp(g), GIF_OK) << GifErrorString(g->Error);
    d.width = g->SWidth;
    d.height = g->SHeight;
    for (int i = 0; i < g->ImageCount; ++i) {
        const SavedImage& s = g->SavedImages[i];
        Frame f;
        f.left = s.ImageDesc.Left, f.top = s.ImageDesc.Top;
        f.width = s.ImageDesc.Width, f.height = s.ImageDesc.Height;
        GraphicsControlBlock gcb{};
        if (DGifSavedExtensionToGCB(g, i, &gcb) == GIF_OK) {
            f.delay = gcb.DelayTime;
            f.disposal = gcb.DisposalMode;
            f.transparent = gcb.TransparentColor;
        }
        if (s.ImageDesc.ColorMap)
            f.palette.assign(s.ImageDesc.ColorMap->Colors,
                             s.ImageDesc.ColorMap->Colors + s.ImageDesc.ColorMap->ColorCount);
        f.indices.assign(s.RasterBits, s.RasterBits + std::size_t(f.width) * f.height);
        d.frames.push_back(std::move(f));
    }
    DGifCloseFile(g, &err);
    return d;
}

// Paints one frame over the canvas, as a viewer does with disposal 1.
void paint(RgbaImage& canvas, const Frame& f) {
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const int i = f.indices[std::size_t(y) * f.width + x];
            if (i == f.transparent) continue;
            const GifColorType c = f.palette.at(std::size_t(i));
            canvas.set_pixel(std::uint32_t(f.left + x), std::uint32_t(f.top + y),
                             {c.Red, c.Green, c.Blue, 255});
        }
}

RgbaImage solid(std::uint32_t w, std::uint32_t h, Rgba8 c) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    img.fill(c);
    return img;
}

class GifTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("qy-gif-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        out = dir / "out.gif";
    }
    void TearDown() override { fs::remove_all(dir); }

    Decoded write(const std::vector<std::pair<RgbaImage, std::uint16_t>>& frames, bool loop = false,
                  bool dither = false) {
        const RgbaImage& first = frames.front().first;
        GifWriter w = QY_MUST(GifWriter::create(out, first.width(), first.height(), loop, dither));
        for (const auto& [img, delay] : frames) QY_MUST(w.add_frame(img, delay));
        QY_MUST(std::move(w).finish());
        return decode(out);
    }

    fs::path dir, out;
};

TEST_F(GifTest, HeaderAndLoopingExtension) {
    for (const bool loop : {false, true}) {
        const Decoded d = write({{solid(300, 200, {9, 8, 7, 255}), 10}}, loop);
        ASSERT_GE(d.bytes.size(), 19u + 19u);
        EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.begin() + 6), "GIF89a");
        EXPECT_EQ(d.bytes[6] | d.bytes[7] << 8, 300);
        EXPECT_EQ(d.bytes[8] | d.bytes[9] << 8, 200);
        EXPECT_EQ(d.bytes[10], 0x80);  // a two-entry global table
        EXPECT_EQ(d.bytes[11], 0);
        EXPECT_EQ(d.bytes[12], 0);
        for (int i = 13; i < 19; ++i) EXPECT_EQ(d.bytes[std::size_t(i)], 0) << i;
        const std::string rest(d.bytes.begin() + 19, d.bytes.end());
        if (loop) {
            const std::string ext = std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
            EXPECT_EQ(rest.substr(0, ext.size()), ext);
        } else {
            EXPECT_EQ(rest.find("NETSCAPE2.0"), std::string::npos);
            EXPECT_EQ(d.bytes[19], 0x21);  // straight to the first frame's control block
            EXPECT_EQ(d.bytes[20], 0xF9);
        }
        EXPECT_EQ(d.bytes.back(), 0x3B);
        ASSERT_EQ(d.frames.size(), 1u);
        EXPECT_EQ(d.frames[0].disposal, 1);
        EXPECT_EQ(d.frames[0].width, 300);
    }
}

TEST_F(GifTest, MergesIdenticalFramesAndFloorsDelays) {
    const RgbaImage a = solid(20, 10, {10, 20, 30, 255});
    const RgbaImage b = solid(20, 10, {200, 20, 30, 255});
    Decoded d = write({{a, 10}, {a, 10}});
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(d.frames[0].delay, 20);

    d = write({{a, 1}, {b, 3}, {a, 0}, {a, 65535}});
    ASSERT_EQ(d.frames.size(), 3u);
    EXPECT_EQ(d.frames[0].delay, 2);
    EXPECT_EQ(d.frames[1].delay, 3);
    EXPECT_EQ(d.frames[2].delay, 65535);  // 2 + 65535, saturated
}

TEST_F(GifTest, WritesOnlyTheChangedRectangle) {
    const RgbaImage first = solid(120, 80, {50, 60, 70, 255});
    RgbaImage square = first;
    for (std::uint32_t y = 20; y < 30; ++y)
        for (std::uint32_t x = 50; x < 60; ++x) square.set_pixel(x, y, {250, 0, 0, 255});
    // Drifts of 6 are not changes, 7 are.
    RgbaImage drift6 = square, drift7 = square;
    drift6.set_pixel(5, 5, {52, 62, 72, 255});
    drift7.set_pixel(5, 5, {53, 62, 72, 255});
    // Alpha values of two opaque pixels are not compared.
    RgbaImage alpha = square;
    alpha.set_pixel(7, 7, {50, 60, 70, 130});

    const Decoded d = write({{first, 5}, {square, 5}, {drift6, 5}, {alpha, 5}, {drift7, 5}});
    ASSERT_EQ(d.frames.size(), 3u);
    EXPECT_EQ(d.frames[0].width, 120);
    EXPECT_EQ(d.frames[0].height, 80);
    const Frame& f = d.frames[1];
    EXPECT_EQ(f.left, 50);
    EXPECT_EQ(f.top, 20);
    EXPECT_EQ(f.width, 10);
    EXPECT_EQ(f.height, 10);
    EXPECT_EQ(f.delay, 15);
    EXPECT_EQ(f.transparent, -1);
    EXPECT_EQ(f.palette.size(), 2u);  // 1 colour, no transparency
    const Frame& g = d.frames[2];
    EXPECT_EQ(g.left, 5);
    EXPECT_EQ(g.top, 5);
    EXPECT_EQ(g.width, 1);
    EXPECT_EQ(g.height, 1);
    for (const Frame& fr : d.frames) EXPECT_EQ(fr.disposal, 1);
}

TEST_F(GifTest, PaletteSizesAndTransparencyIndex) {
    // A first frame of n colours, then a second whose rectangle holds
    // unchanged pixels: the index n stands for them.
    struct Case {
        int colors;
        std::size_t table;
    };
    for (const Case c : {Case{1, 2}, Case{3, 4}, Case{4, 4}, Case{255, 256}}) {
        SCOPED_TRACE(c.colors);
        RgbaImage a = QY_MUST(RgbaImage::create(16, 17));
        RgbaImage b = QY_MUST(RgbaImage::create(16, 17));
        for (std::uint32_t i = 0; i < 16 * 17; ++i) {
            const auto k = static_cast<std::uint8_t>(i % std::uint32_t(c.colors));
            a.set_pixel(i % 16, i / 16, {k, std::uint8_t(255 - k), 0, 255});
            // b: the same colours shifted by 100 in blue, but the last row
            // holds a's own pixels.
            b.set_pixel(i % 16, i / 16,
                        i / 16 == 16 ? a.pixel(i % 16, 16)
                                     : Rgba8{k, std::uint8_t(255 - k), 100, 255});
        }
        RgbaImage last = b;  // then a one-pixel change in the middle row
        last.set_pixel(8, 8, {1, 2, 3, 255});
        const Decoded d = write({{a, 4}, {b, 4}, {last, 4}});
        ASSERT_EQ(d.frames.size(), 3u);
        EXPECT_EQ(d.frames[0].palette.size(), c.table);
        EXPECT_EQ(d.frames[0].transparent, -1);
        // b differs from a except in its last row: the rectangle is rows
        // 0..15, every pixel changed, no transparency.
        EXPECT_EQ(d.frames[1].height, 16);
        EXPECT_EQ(d.frames[1].transparent, -1);
        EXPECT_EQ(d.frames[2].palette.size(), 2u);
        // Exact palettes keep the colours in order of first appearance.
        for (int k = 0; k < c.colors; ++k) {
            EXPECT_EQ(d.frames[0].palette[std::size_t(k)].Red, k);
            EXPECT_EQ(d.frames[0].palette[std::size_t(k)].Green, 255 - k);
        }
    }

    // Changed pixels around an unchanged one: n colours and transparency
    // index n.
    struct Hole {
        int colors;
        std::size_t table;
        int transparent;
    };
    for (const Hole h : {Hole{1, 2, 1}, Hole{3, 4, 3}, Hole{255, 256, 255}}) {
        SCOPED_TRACE(h.colors);
        const RgbaImage a = solid(16, 16, {0, 0, 0, 255});
        RgbaImage b = a;
        for (int i = 0; i < 256; ++i) {
            if (i == 100) continue;  // unchanged
            const auto k = static_cast<std::uint8_t>((i < 100 ? i : i - 1) % h.colors);
            b.set_pixel(std::uint32_t(i % 16), std::uint32_t(i / 16), {k, 1, 200, 255});
        }
        const Decoded d = write({{a, 4}, {b, 4}});
        ASSERT_EQ(d.frames.size(), 2u);
        EXPECT_EQ(d.frames[1].width, 16);
        EXPECT_EQ(d.frames[1].palette.size(), h.table);
        EXPECT_EQ(d.frames[1].transparent, h.transparent);
        EXPECT_EQ(d.frames[1].indices[100], h.transparent);
    }
}

TEST_F(GifTest, AllTransparentChangeGetsTheOneColourPalette) {
    const RgbaImage a = solid(30, 30, {90, 90, 90, 255});
    RgbaImage b = a;
    for (std::uint32_t y = 3; y < 9; ++y)
        for (std::uint32_t x = 4; x < 12; ++x) b.set_pixel(x, y, {90, 90, 90, 20});
    RgbaImage c = b;  // transparent pixels of another colour do not change
    c.set_pixel(5, 5, {255, 0, 0, 0});
    const Decoded d = write({{a, 5}, {b, 5}, {c, 5}});
    ASSERT_EQ(d.frames.size(), 2u);
    const Frame& f = d.frames[1];
    EXPECT_EQ(f.left, 4);
    EXPECT_EQ(f.top, 3);
    EXPECT_EQ(f.width, 8);
    EXPECT_EQ(f.height, 6);
    ASSERT_EQ(f.palette.size(), 2u);
    EXPECT_EQ(f.palette[0].Red, 0);
    EXPECT_EQ(f.transparent, 1);
    EXPECT_EQ(f.delay, 10);
    for (const std::uint8_t i : f.indices) EXPECT_EQ(i, 1);
}

// 16×16 pixels, all different: more than 255 colours.
RgbaImage many_colors(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set_pixel(x, y, {std::uint8_t(x * 255 / (w - 1)), std::uint8_t(y * 255 / (h - 1)),
                                 std::uint8_t((x * 7 + y * 3) % 256), 255});
    return img;
}

int distance(GifColorType c, Rgba8 p) {
    return std::abs(c.Red - p.r) + std::abs(c.Green - p.g) + std::abs(c.Blue - p.b);
}

TEST_F(GifTest, QuantisedPalettesAndDithering) {
    const RgbaImage img = many_colors(64, 64);
    for (const bool dither : {false, true}) {
        SCOPED_TRACE(dither);
        const Decoded d = write({{img, 5}}, false, dither);
        ASSERT_EQ(d.frames.size(), 1u);
        const Frame& f = d.frames[0];
        ASSERT_EQ(f.palette.size(), 256u);
        EXPECT_EQ(f.transparent, -1);
        int not_nearest = 0;
        for (std::size_t i = 0; i < f.indices.size(); ++i) {
            ASSERT_LE(f.indices[i], 254);
            const Rgba8 p = img.pixel(std::uint32_t(i % 64), std::uint32_t(i / 64));
            int best = INT32_MAX;
            for (int k = 0; k < 255; ++k) best = std::min(best, distance(f.palette[std::size_t(k)], p));
            if (distance(f.palette[f.indices[i]], p) != best) ++not_nearest;
        }
        if (dither)
            EXPECT_GT(not_nearest, 100);
        else
            EXPECT_EQ(not_nearest, 0);
    }

    // 256 colours are one too many for an exact palette.
    const Decoded over = write({{many_colors(16, 16), 5}});
    ASSERT_EQ(over.frames.size(), 1u);
    int missing = 0;
    for (std::uint32_t i = 0; i < 256; ++i) {
        const Rgba8 p = many_colors(16, 16).pixel(i % 16, i / 16);
        bool found = false;
        for (const GifColorType c : over.frames[0].palette) found = found || distance(c, p) == 0;
        missing += found ? 0 : 1;
    }
    EXPECT_GT(missing, 0);

    // Exact palettes ignore dithering: every pixel comes back as it was.
    RgbaImage exact = QY_MUST(RgbaImage::create(17, 15));
    for (std::uint32_t i = 0; i < 17 * 15; ++i)
        exact.set_pixel(i % 17, i / 17, {std::uint8_t(i), std::uint8_t(i * 3), 7, 255});
    const Decoded d = write({{exact, 5}}, false, true);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(d.frames[0].palette.size(), 256u);  // 255 colours, exact
    RgbaImage canvas = QY_MUST(RgbaImage::create(17, 15));
    paint(canvas, d.frames[0]);
    EXPECT_EQ(canvas, exact);
}

TEST_F(GifTest, ReadBackStaysWithinTheDriftOfTheSource) {
    // A screen-like clip: a grey desktop, a window moving over it, and a
    // slowly brightening area whose drift is written only once it adds up.
    std::vector<RgbaImage> frames;
    for (int k = 0; k < 12; ++k) {
        RgbaImage img = solid(160, 90, {40, 44, 52, 255});
        for (std::uint32_t y = 10; y < 40; ++y)
            for (std::uint32_t x = 0; x < 50; ++x)
                img.set_pixel(x + std::uint32_t(k * 7), y,
                              {std::uint8_t(200 + x % 3), 220, std::uint8_t(240 - y % 5), 255});
        for (std::uint32_t y = 60; y < 80; ++y)
            for (std::uint32_t x = 100; x < 150; ++x)
                img.set_pixel(x, y, {std::uint8_t(100 + k), std::uint8_t(100 + k), 100, 255});
        frames.push_back(std::move(img));
    }
    {
        GifWriter w = QY_MUST(GifWriter::create(out, 160, 90, true, false));
        for (const RgbaImage& f : frames) QY_MUST(w.add_frame(f, 8));
        QY_MUST(std::move(w).finish());
    }
    const Decoded d = decode(out);
    ASSERT_EQ(d.frames.size(), frames.size());  // the window moves every frame
    RgbaImage canvas = QY_MUST(RgbaImage::create(160, 90));
    for (std::size_t k = 0; k < frames.size(); ++k) {
        paint(canvas, d.frames[k]);
        int worst = 0;
        for (std::uint32_t y = 0; y < 90; ++y)
            for (std::uint32_t x = 0; x < 160; ++x) {
                const Rgba8 a = canvas.pixel(x, y), b = frames[k].pixel(x, y);
                worst = std::max(worst, std::abs(a.r - b.r) + std::abs(a.g - b.g) +
                                            std::abs(a.b - b.b));
            }
        EXPECT_LE(worst, 6) << "frame " << k;
    }
}

// A clip for the shared palette: a noisy gradient desktop (thousands of
// colours), a flat panel, a many-coloured window moving across and the
// desktop drifting by less than the change threshold; the last frames
// are a new scene with a handful of colours.
std::vector<RgbaImage> shared_palette_clip(std::uint32_t w, std::uint32_t h) {
    std::vector<RgbaImage> frames;
    std::uint32_t seed = 7;
    auto noise = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % 9) - 4;
    };
    for (int k = 0; k < 9; ++k) {
        RgbaImage img = QY_MUST(RgbaImage::create(w, h));
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const int n = noise();
                const int drift = k % 3;  // under the threshold of 7
                Rgba8 c{std::uint8_t(std::clamp(int(x * 255 / w) + n + drift, 0, 255)),
                        std::uint8_t(std::clamp(int(y * 255 / h) - n, 0, 255)),
                        std::uint8_t(std::clamp(128 + n * 3, 0, 255)), 255};
                if (x < w / 6) c = {240, 240, 240, 255};
                const int wx = int(x) - 10 - k * 6, wy = int(y) - 12;
                if (wx >= 0 && wx < 30 && wy >= 0 && wy < 25)
                    c = {std::uint8_t(wx * 8), std::uint8_t(wy * 10), std::uint8_t((wx * wy) % 256), 255};
                if (k >= 7)
                    c = {std::uint8_t(x < w / 2 + std::uint32_t(k) ? 200 : 20), std::uint8_t(y < h / 2 ? 30 : 90), 60, 255};
                img.set_pixel(x, y, c);
            }
        frames.push_back(std::move(img));
    }
    return frames;
}

int distance_rgb(const Rgba8& a, const Rgba8& b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

int nearest_in(const std::vector<GifColorType>& palette, std::size_t used, const Rgba8& p) {
    int best = INT32_MAX;
    for (std::size_t k = 0; k < used && k < palette.size(); ++k) best = std::min(best, distance(palette[k], p));
    return best;
}

TEST_F(GifTest, SharedPaletteFramesStayWithinThePalettesError) {
    // Odd sizes, so bands of rows and the frame's rectangle end mid-way.
    constexpr std::uint32_t w = 97, h = 75;
    const std::vector<RgbaImage> clip = shared_palette_clip(w, h);
    for (const bool dither : {false, true}) {
        SCOPED_TRACE(dither);
        {
            GifWriter wr = QY_MUST(GifWriter::create(out, w, h, false, dither));
            wr.share_palette_across_frames();
            for (const RgbaImage& f : clip) QY_MUST(wr.add_frame(f, 10));
            QY_MUST(std::move(wr).finish());
        }
        const Decoded d = decode(out);
        ASSERT_EQ(d.frames.size(), clip.size());
        RgbaImage canvas = QY_MUST(RgbaImage::create(w, h));
        // The worst nearest-colour distance of each pixel over the palettes
        // written so far: what is on screen may come from any of them.
        std::vector<int> reach(std::size_t{w} * h, 0);
        for (std::size_t k = 0; k < clip.size(); ++k) {
            SCOPED_TRACE(k);
            const Frame& f = d.frames[k];
            // The colours in use: those before the transparency index, else
            // all but the padding (a quantised palette has 255).
            const std::size_t used =
                f.transparent >= 0 ? std::size_t(f.transparent) : std::min<std::size_t>(f.palette.size(), 255);
            const RgbaImage before = canvas;
            paint(canvas, f);
            long sum_err = 0, sum_nearest = 0, sum_src[3] = {0, 0, 0}, sum_out[3] = {0, 0, 0};
            int worst_excess = INT32_MIN, not_nearest = 0;
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    const Rgba8 src = clip[k].pixel(x, y), got = canvas.pixel(x, y);
                    const int near = nearest_in(f.palette, used, src);
                    int& r = reach[std::size_t{y} * w + x];
                    const bool inside = int(x) >= f.left && int(x) < f.left + f.width && int(y) >= f.top &&
                                        int(y) < f.top + f.height;
                    if (inside) r = std::max(r, near);
                    sum_err += distance_rgb(got, src);
                    sum_nearest += near;
                    sum_src[0] += src.r, sum_src[1] += src.g, sum_src[2] += src.b;
                    sum_out[0] += got.r, sum_out[1] += got.g, sum_out[2] += got.b;
                    // Unchanged or kept pixels drift up to 6 from the source
                    // they were written for, which itself was within 6.
                    worst_excess = std::max(worst_excess, distance_rgb(got, src) - (r + 12));
                    if (!dither && inside && !(got == before.pixel(x, y)) && distance_rgb(got, src) != near)
                        ++not_nearest;
                }
            const long n = long(w) * h;
            if (!dither) {
                EXPECT_LE(worst_excess, 0);
                // A pixel written anew is its colour's nearest palette entry.
                EXPECT_EQ(not_nearest, 0);
            } else {
                // Diffusion trades each pixel's error for the area's: the
                // mean error stays near the palette's, the mean colour with
                // the source's.
                EXPECT_LE(sum_err, 3 * sum_nearest + 6 * n);
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(double(sum_out[c]) / n, double(sum_src[c]) / n, 3.0);
            }
            if (k >= 7) {
                // A scene of four colours takes an exact palette: what it
                // writes is exact, what it leaves drifts by 6 at most.
                int worst = 0;
                for (std::uint32_t y = 0; y < h; ++y)
                    for (std::uint32_t x = 0; x < w; ++x)
                        worst = std::max(worst, distance_rgb(canvas.pixel(x, y), clip[k].pixel(x, y)));
                EXPECT_LE(worst, 6);
            }
        }
    }
}

TEST_F(GifTest, SharedPaletteBandsDoNotDependOnThreads) {
    const std::vector<RgbaImage> clip = shared_palette_clip(131, 97);
    std::vector<std::uint8_t> bytes[2];
    for (int run = 0; run < 2; ++run)
        core::with_thread_count(run == 0 ? 1 : 8, [&] {
            GifWriter wr = QY_MUST(GifWriter::create(out, 131, 97, true, true));
            wr.share_palette_across_frames();
            for (const RgbaImage& f : clip) QY_MUST(wr.add_frame(f, 10));
            QY_MUST(std::move(wr).finish());
            bytes[run] = decode(out).bytes;
        });
    EXPECT_EQ(bytes[0], bytes[1]);
}

TEST_F(GifTest, ResamplesFramesOfAnotherSize) {
    const Decoded d = write({{solid(40, 20, {0, 0, 255, 255}), 5},
                             {solid(80, 40, {255, 0, 0, 255}), 5}});
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_EQ(d.frames[1].width, 40);
    EXPECT_EQ(d.frames[1].height, 20);
    EXPECT_EQ(d.frames[1].palette[0].Red, 255);
}

TEST_F(GifTest, InvalidSizesCreateNoFile) {
    struct Case {
        std::uint32_t w, h;
        const char* message;
    };
    for (const Case c : {Case{0, 100, "invalid GIF size 0x100"},
                         Case{70000, 10, "invalid GIF size 70000x10"},
                         Case{10, 65536, "invalid GIF size 10x65536"}}) {
        auto w = GifWriter::create(out, c.w, c.h, false, false);
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().to_string(), c.message);
        EXPECT_TRUE(fs::is_empty(dir));
    }
    EXPECT_TRUE(GifWriter::create(out, 65535, 1, false, false));
    // Valid, but its frame memory would pass the pixel budget.
    auto huge = GifWriter::create(out, 65535, 65535, false, false);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().to_string(), "GIF of 65535 × 65535 pixels is larger than the pixel budget");
}

TEST_F(GifTest, AnUnfinishedExportLeavesTheOldFile) {
    { std::ofstream(out) << "the user's old file"; }
    {
        GifWriter w = QY_MUST(GifWriter::create(out, 50, 50, true, false));
        QY_MUST(w.add_frame(solid(50, 50, {1, 2, 3, 255}), 10));
        QY_MUST(w.add_frame(solid(50, 50, {100, 2, 3, 255}), 10));
    }
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's old file");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A folder that cannot be written to: the context names the target.
    auto missing = GifWriter::create(dir / "no-such-folder" / "a.gif", 5, 5, false, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().contexts().front(),
              "creating " + (dir / "no-such-folder" / "a.gif").string());

    // Finishing replaces the old file.
    const Decoded d = write({{solid(50, 50, {1, 2, 3, 255}), 10}});
    EXPECT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qy::capture::test
