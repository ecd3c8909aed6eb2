/*
 * Exercises an H.264 encoder and decoder from the frame settings up to whole clips, with
 * OpenH264-style status names and the ffmpeg tools as outside references. Synthetic frames from
 * moving_pattern and random_image go through the RGBA and I420 conversions, then the encoder,
 * whose length-prefixed samples are turned into Annex-B units before the decoder takes them. The
 * samples carry no parameter sets, so the SPS and PPS read from the encoder after its first frame
 * have to go ahead of the first sample. Faster conversion paths are held to a scalar reference
 * byte for byte, while decoded pictures are judged by PSNR because the coding is lossy.
 */
#include "capture/video/h264.hpp"

#include "support/log_capture.hpp"
#include "support/run_tool.hpp"
#include "capture/video/h264_p.hpp"
#include "core/basics/resample.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qy::capture::video {
namespace {

using Bytes = std::vector<std::uint8_t>;
using core::Rgba8;

RgbaImage solid(std::uint32_t w, std::uint32_t h, Rgba8 c) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    img.fill(c);
    return img;
}

// A fixed seed gives the same bytes on each run, so a failure can be repeated. Alpha is random
// too, which the conversion to I420 has to ignore.
RgbaImage random_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < img.bytes().size(); ++i) img.data()[i] = static_cast<std::uint8_t>(rng());
    return img;
}

// A triangle wave over 0..255, so the moving gradients have no seams.
std::uint8_t wave(std::int64_t v) {
    // The second modulo keeps m in 0..509 for negative input as well: v = -1 gives -1 + 510 = 509,
    // which maps to 0. Both 254 and 255 map to 254, and both 509 and 510 to 0, so neighbouring
    // inputs never differ by more than 1.
    const std::int64_t m = ((v % 510) + 510) % 510;
    return static_cast<std::uint8_t>(m < 255 ? m : 509 - m);
}

// Frame i of a clip: drifting gradients, a window-like box moving across,
// and rows of text-like marks inside it.
RgbaImage moving_pattern(std::uint32_t w, std::uint32_t h, std::uint32_t i) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    const std::int64_t t = i;
    // The box drifts by 6 and 2 pixels a frame. At frame 119 it covers columns 754 to 1073 and
    // rows 298 to 497, still whole inside 1280 × 720. A 64 × 48 frame ends above row 60, so it
    // shows the gradients alone.
    const std::int64_t bx = 40 + 6 * t, by = 60 + 2 * t;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = img.row(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = row + std::size_t{x} * 4;
            p[0] = wave(x / 2 + 4 * t);
            p[1] = wave(y + 3 * t);
            // Halving the wave and adding 64 keeps blue within 64..191, so the sum can't wrap in
            // eight bits.
            p[2] = static_cast<std::uint8_t>(64 + wave(x / 3 + y / 3 + 5 * t) / 2);
            p[3] = 255;
            // Signed 64-bit offsets come out negative left of or above the box, which the range
            // test below depends on; unsigned ones would wrap to huge values.
            const std::int64_t dx = x - bx, dy = y - by;
            if (dx >= 0 && dx < 320 && dy >= 0 && dy < 200) {
                // Marks fill six rows of every eighteen and sixteen columns of every twenty: dy
                // 36..41 is a marked line, and dx 16..19 a gap in it. These hard edges are harder
                // to code than the smooth gradients.
                const bool mark = dy >= 20 && (dy / 6) % 3 == 0 && (dx / 4) % 5 != 4 && dx > 10 && dx < 300;
                const std::uint8_t v = mark ? 40 : 235;
                p[0] = p[1] = p[2] = v;
            }
        }
    }
    return img;
}

// Peak signal-to-noise ratio in decibels over R, G and B, with alpha left out. The loop is bounded
// by a's bytes, so b must have the same size. A mean squared error of 1 gives about 48.1 dB, and
// 40 dB allows about 6.5.
double psnr(const RgbaImage& a, const RgbaImage& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.bytes().size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            const double d = double(a.data()[i + c]) - double(b.data()[i + c]);
            sum += d * d;
        }
    const double mse = sum / (double(a.width()) * a.height() * 3);
    // Identical images would divide by zero, so they get a fixed 99, which is also where the
    // round-trip test starts its running minimum.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The result is the full Y plane followed by U and V at a quarter of its size each, without
// padding. Width and height must be even for the 3/2 to be exact: 34 × 6 gives 204 + 51 + 51 = 306
// bytes.
Bytes i420_of(const RgbaImage& img) {
    Bytes out(std::size_t{img.width()} * img.height() * 3 / 2);
    detail::rgba_to_i420(img.data(), img.width(), img.height(), out.data());
    return out;
}

// The NAL types of a length-prefixed sample.
std::vector<int> nal_types(const Bytes& sample) {
    // Each unit is a four-byte big-endian length and then its bytes; the low five bits of the
    // first byte are the type, so 0x65 gives 5. A zero length or one that runs past the end stops
    // the walk, and the types found so far are returned.
    std::vector<int> types;
    for (std::size_t p = 0; p + 4 <= sample.size();) {
        const std::size_t n = (std::size_t{sample[p]} << 24) | (std::size_t{sample[p + 1]} << 16) |
                              (std::size_t{sample[p + 2]} << 8) | sample[p + 3];
        if (p + 4 + n > sample.size() || n == 0) break;
        types.push_back(sample[p + 4] & 0x1F);
        p += 4 + n;
    }
    return types;
}

// Appends to what is already in the buffer, so callers can build a stream by repeated calls. An
// empty unit still adds its start code.
void append_annexb(Bytes& out, const Bytes& unit) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
}

// The process id keeps test runs that go on at the same time from writing to each other's files.
std::filesystem::path temp_file(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("qy-h264-" + std::to_string(getpid()) + "-" + name);
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // whole file is there for a tool started next.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened reads as empty, since the iterator is at its end at once.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// [SECTION] Parameters

TEST(H264Settings, BitrateFrameRateAndSizeRules) {
    struct Case {
        std::uint32_t w, h, fps;
        std::uint32_t rate, bitrate, intra;
        bool large;
    };
    // The bitrates follow pixels × min(fps, 30) / 8, held within 500,000 to 40,000,000. 1280 × 720
    // at 10 fps gives 1,152,000; at 240 fps the rate is cut to 120 but the bitrate counts 30,
    // giving 3,456,000. The intra period is two seconds of frames. 1920 × 1250 is 2,400,000 pixels
    // and not yet large, while two more rows make it so.
    const Case cases[] = {
        {1920, 1080, 30, 30, 7'776'000, 60, false},
        {1280, 720, 10, 10, 1'152'000, 20, false},
        {640, 480, 5, 5, 500'000, 10, false},
        {3840, 2160, 60, 60, 31'104'000, 120, true},
        {640, 480, 0, 1, 500'000, 2, false},
        {1280, 720, 240, 120, 3'456'000, 240, false},
        {1920, 1250, 30, 30, 9'000'000, 60, false},
        {1920, 1252, 30, 30, 9'014'400, 60, true},
        {7680, 4320, 30, 30, 40'000'000, 60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{} at {} fps", c.w, c.h, c.fps));
        const H264Encoder enc = QY_MUST(H264Encoder::create(c.w, c.h, c.fps));
        const EncoderSettings& s = enc.settings();
        EXPECT_EQ(s.frame_rate, c.rate);
        EXPECT_EQ(s.bitrate, c.bitrate);
        EXPECT_EQ(s.intra_period, c.intra);
        EXPECT_EQ(s.large, c.large);
        EXPECT_EQ(s.screen_content, !c.large);
        EXPECT_EQ(enc.width(), c.w);
        EXPECT_EQ(enc.height(), c.h);
        // The parameter sets exist only once a frame has been encoded; creating the encoder does
        // not produce them.
        EXPECT_FALSE(enc.sps() || enc.pps());
    }
}

TEST(H264Settings, ThreadsOnlyForLargeFramesOnSeveralHardwareThreads) {
    struct Case {
        std::uint32_t w, h;
        unsigned hardware;
        bool threads;
        std::uint16_t count;
    };
    // The count is the number of hardware threads held within 1..4, where 0 stands for an unknown
    // number and counts as 1. It is worked out for small frames too, but the flag needs both a
    // large frame and a count above 1: 1920 × 1250 on 8 threads has count 4 and no threading.
    const Case cases[] = {
        {3840, 2160, 8, true, 4}, {3840, 2160, 3, true, 3}, {3840, 2160, 2, true, 2},
        {3840, 2160, 1, false, 1}, {3840, 2160, 0, false, 1}, {1920, 1250, 8, false, 4},
        {1920, 1252, 16, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{} on {} hardware threads", c.w, c.h, c.hardware));
        const EncoderSettings s = detail::encoder_settings(c.w, c.h, 30, c.hardware);
        EXPECT_EQ(s.threads_after_first_frame, c.threads);
        EXPECT_EQ(s.thread_count, c.count);
    }
}

TEST(H264Settings, OddOrEmptySizesAreRefused) {
    // Zero is even, so it has to be refused by a check of its own. Each side is tried alone, since
    // one bad side is enough.
    for (auto [w, h] : {std::pair{1921u, 1080u}, {0u, 720u}, {1280u, 0u}, {2u, 3u}}) {
        const auto r = H264Encoder::create(w, h, 30);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(),
                  fmt::format("encoder dimensions must be even and non-zero ({}x{})", w, h));
    }
}

// [SECTION] Conversions

TEST(H264Convert, PrimaryColoursGiveTheLimitedRangeValues) {
    struct Case {
        const char* name;
        Rgba8 colour;
        std::uint8_t y, u, v;
    };
    // For red, Y = (66·255 >> 8) + 16 = 65 + 16 = 81, and V = (112·255 >> 8) + 128 = 111 + 128 =
    // 239. U = ⌊−38·255 / 256⌋ + 128 = −38 + 128 = 90. White stops at 235 and black at 16, the
    // ends of the limited range.
    const Case cases[] = {
        {"white", {255, 255, 255, 255}, 235, 128, 128},
        {"black", {0, 0, 0, 255}, 16, 128, 128},
        {"red", {255, 0, 0, 255}, 81, 90, 239},
        {"alpha is ignored", {255, 0, 0, 0}, 81, 90, 239},
        // 66·10 + 129·20 + 25·30 = 3990: 15 after the shift (15.6 rounded would be 16).
        {"no rounding term in luma", {10, 20, 30, 255}, 31, 133, 122},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A width of 34 is no multiple of 16 or 32, so the vector path also has to deal with the
        // end of a row.
        const RgbaImage img = solid(34, 6, c.colour);
        Bytes scalar(34 * 6 * 3 / 2);
        detail::rgba_to_i420_scalar(img.data(), 34, 6, scalar.data());
        const Bytes vector = i420_of(img);
        EXPECT_EQ(scalar, vector);
        EXPECT_EQ(vector[0], c.y);
        // The planes lie one after the other: U starts after 34 · 6 = 204 luma bytes, and V after
        // another 17 · 3 = 51 bytes, at 255.
        EXPECT_EQ(vector[34 * 6], c.u);
        EXPECT_EQ(vector[34 * 6 + 17 * 3], c.v);
    }
}

TEST(H264Convert, ChromaAveragesRoundAndFloorsNegativeSums) {
    // One 2 × 2 block: R averages (10 + 11 + 11 + 11 + 2) >> 2 = 11, and
    // U = ⌊(−38·11 − 74·0 + 112·0) / 256⌋ + 128 = ⌊−1.63⌋ + 128 = 126.
    RgbaImage img = solid(2, 2, {11, 0, 0, 255});
    img.set_pixel(0, 0, {10, 0, 0, 255});
    const Bytes out = i420_of(img);
    // Four luma bytes come first, so U is byte 4 and V byte 5. Truncating −1.63 toward zero would
    // give 127 here, so 126 needs the sum shifted down with its sign.
    EXPECT_EQ(out[4], 126);
    EXPECT_EQ(out[5], ((112 * 11) >> 8) + 128);
}

TEST(H264Convert, VectorCodeGivesTheScalarBytes) {
    // The widths run from less than one vector register to several, with and without a remainder:
    // 46 is 32 + 14, and 638 is 2 short of 640.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {2, 2}, {16, 2}, {18, 6}, {46, 34}, {638, 2}, {1920, 1080}};
    std::uint32_t seed = 1;
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(fmt::format("{}x{}", w, h));
        const RgbaImage img = random_image(w, h, seed++);
        Bytes scalar(std::size_t{w} * h * 3 / 2), vector(scalar.size());
        detail::rgba_to_i420_scalar(img.data(), w, h, scalar.data());
        detail::rgba_to_i420(img.data(), w, h, vector.data());
        EXPECT_EQ(scalar, vector);
    }
    // Back to RGBA over every Y, U, V combination along a row (odd widths
    // and padded strides as the decoder hands them out).
    for (auto [w, h] : {std::pair{47u, 33u}, {9u, 1u}, {1921u, 17u}}) {
        SCOPED_TRACE(fmt::format("I420 {}x{}", w, h));
        // Chroma sizes round up so that an odd last column or row still has a sample: 47 × 33 has
        // 24 × 17 chroma samples. The extra 13 and 5 bytes a row hold random data, so a path that
        // steps by width instead of stride gives wrong pixels.
        const std::size_t ys = w + 13, cs = (w + 1) / 2 + 5, ch = (h + 1) / 2;
        std::mt19937 rng(seed++);
        Bytes y(ys * h), u(cs * ch), v(cs * ch);
        for (auto* plane : {&y, &u, &v})
            for (auto& b : *plane) b = static_cast<std::uint8_t>(rng());
        // The picture only points into y, u and v, so these have to outlive it and must not be
        // resized.
        const I420Picture pic{w, h, y.data(), u.data(), v.data(), ys, cs};
        Bytes scalar(std::size_t{w} * h * 4), vector(scalar.size());
        detail::i420_to_rgba_scalar(pic, 0, h, scalar.data());
        detail::i420_to_rgba_vector(pic, 0, h, vector.data());
        EXPECT_EQ(scalar, vector);
        EXPECT_EQ(QY_MUST(to_rgba(pic)).bytes(), scalar);
    }
}

// The first pixel where two RGBA conversions of `pic` differ, with its Y, U
// and V; empty when they are the same.
std::string first_difference(const I420Picture& pic, const Bytes& want, const Bytes& got) {
    for (std::size_t i = 0; i < want.size(); i += 4) {
        if (std::memcmp(want.data() + i, got.data() + i, 4) == 0) continue;
        const auto x = static_cast<std::uint32_t>(i / 4 % pic.width), y = static_cast<std::uint32_t>(i / 4 / pic.width);
        // One chroma sample serves a 2 × 2 block, so the pixel at 5,3 reads column 2 of chroma row
        // 1.
        const std::size_t c = std::size_t{y / 2} * pic.uv_stride + x / 2;
        return fmt::format("at {},{} (Y {} U {} V {}): want {} {} {} {}, got {} {} {} {}", x, y,
                           pic.y[std::size_t{y} * pic.y_stride + x], pic.u[c], pic.v[c], want[i],
                           want[i + 1], want[i + 2], want[i + 3], got[i], got[i + 1], got[i + 2], got[i + 3]);
    }
    return {};
}

// Each vector code the machine has, and the whole conversion on the pool,
// against the scalar reference.
void expect_scalar_rgba(const I420Picture& pic) {
    Bytes scalar(std::size_t{pic.width} * pic.height * 4);
    detail::i420_to_rgba_scalar(pic, 0, pic.height, scalar.data());
    using Kernel = bool (*)(const I420Picture&, std::uint32_t, std::uint32_t, std::uint8_t*);
    // Both kernels share one signature: the picture, a first row, an end row and the output. They
    // return false when they can't run on this machine.
    const std::pair<const char*, Kernel> kernels[] = {{"SSE2", detail::i420_to_rgba_sse2},
                                                      {"AVX2", detail::i420_to_rgba_avx2}};
    for (const auto& [name, kernel] : kernels) {
        // Converted pixels have alpha 255, so a pixel that the kernel leaves unwritten still has
        // 0xCC there and shows up as a difference.
        Bytes out(scalar.size(), 0xCC);
        // A kernel that can't run is passed over rather than failed, so what this covers depends
        // on the machine.
        if (!kernel(pic, 0, pic.height, out.data())) continue;
        EXPECT_EQ(first_difference(pic, scalar, out), "") << name;
    }
    EXPECT_EQ(first_difference(pic, scalar, QY_MUST(to_rgba(pic)).bytes()), "") << "to_rgba";
}

TEST(H264Convert, VectorRgbaEqualsTheScalarReference) {
    // Random planes on odd and even sizes, with the tight strides of a
    // buffer of our own and padded ones as the decoder hands out.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {2, 2}, {15, 3}, {17, 5},
                                                             {641, 481}, {1921, 1079}};
    std::uint32_t seed = 11;
    for (auto [w, h] : sizes)
        for (const std::size_t pad : {0u, 37u}) {
            SCOPED_TRACE(fmt::format("{}x{}, rows padded by {}", w, h, pad));
            const std::size_t ys = w + pad, cs = (w + 1) / 2 + pad, ch = (h + 1) / 2;
            std::mt19937 rng(seed++);
            Bytes y(ys * h), u(cs * ch), v(cs * ch);
            for (auto* plane : {&y, &u, &v})
                for (auto& b : *plane) b = static_cast<std::uint8_t>(rng());
            expect_scalar_rgba({w, h, y.data(), u.data(), v.data(), ys, cs});
        }

    // Every Y, U, V triple: a 512 × 512 picture holds each U, V pair once in
    // a 2 × 2 block, so 64 pictures of four luma values a block cover all.
    constexpr std::uint32_t side = 512;
    Bytes y(side * side), u((side / 2) * (side / 2)), v(u.size());
    for (std::uint32_t r = 0; r < side / 2; ++r)
        for (std::uint32_t c = 0; c < side / 2; ++c) {
            // The column is U and the row is V, both 0..255, so the 256 × 256 chroma plane holds
            // each pair exactly once.
            u[r * (side / 2) + c] = static_cast<std::uint8_t>(c);
            v[r * (side / 2) + c] = static_cast<std::uint8_t>(r);
        }
    for (std::uint32_t k = 0; k < 64; ++k) {
        SCOPED_TRACE(fmt::format("luma {}..{}", 4 * k, 4 * k + 3));
        for (std::uint32_t r = 0; r < side; ++r)
            for (std::uint32_t c = 0; c < side; ++c)
                y[r * side + c] = static_cast<std::uint8_t>(4 * k + (c & 1) + 2 * (r & 1));
        expect_scalar_rgba({side, side, y.data(), u.data(), v.data(), side, side / 2});
        // One wrong kernel would otherwise fail on picture after picture; the first report already
        // names the pixel.
        if (HasFailure()) break;
    }
}

TEST(H264Convert, ChangedRowsAloneAreConvertedAndASinglePixelIsSeen) {
    // Each case changes one pixel of a random frame; the planes updated from
    // the previous frame's must equal a whole conversion of the new one.
    struct Case {
        std::uint32_t w, h, x, y;
    };
    // The changed pixels sit in the corners, in the middle and in odd rows and columns, so both
    // rows of a pair and both ends of a row are looked at. A row of the 2-pixel frames is just 8
    // bytes, shorter than one SSE2 register.
    const Case cases[] = {{642, 482, 0, 0},     {642, 482, 641, 481}, {642, 482, 321, 240},
                          {642, 482, 17, 301},  {2, 200, 1, 199},     {2, 200, 0, 57},
                          {1920, 1080, 1919, 0}, {1920, 1080, 960, 539}};
    std::uint32_t seed = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{} at {},{}", c.w, c.h, c.x, c.y));
        const RgbaImage before = random_image(c.w, c.h, seed++);
        RgbaImage after = before;
        Rgba8 p = after.pixel(c.x, c.y);
        p.b = static_cast<std::uint8_t>(p.b ^ 1);  // the smallest change a channel can see
        after.set_pixel(c.x, c.y, p);
        Bytes planes = i420_of(before);
        // The count is in pairs of rows, since a chroma row spans two. It comes from comparing
        // RGBA, not planes: one step of blue moves the luma sum by only 25 of 256, so the planes
        // may stay the same while the count must still be 1.
        EXPECT_EQ(detail::rgba_to_i420_changed(after.data(), before.data(), c.w, c.h, planes.data()),
                  1u);
        EXPECT_EQ(planes, i420_of(after));
        // Comparing a frame with itself must report nothing and leave the planes as the first call
        // made them.
        EXPECT_EQ(detail::rgba_to_i420_changed(after.data(), after.data(), c.w, c.h, planes.data()),
                  0u);
        EXPECT_EQ(planes, i420_of(after));
    }
}

TEST(H264Convert, KeptFramesEncodeAsWholeConversionsDo) {
    // A stream through encode_keeping (still frames, a one-pixel change, a
    // frame of another size) gives the samples of plain encode() calls.
    const std::uint32_t w = 320, h = 240;
    std::vector<RgbaImage> frames;
    frames.push_back(moving_pattern(w, h, 0));
    frames.push_back(frames.back());
    RgbaImage dot = frames.back();
    dot.set_pixel(301, 177, Rgba8{255, 0, 255, 255});
    frames.push_back(dot);
    frames.push_back(dot);
    frames.push_back(moving_pattern(w + 6, h, 3));
    frames.push_back(moving_pattern(w, h, 4));
    frames.push_back(moving_pattern(w, h, 5));

    // Two encoders are needed because each sample depends on the frames before it. They get the
    // same frames and timestamps, so their bytes can be compared directly.
    H264Encoder plain = QY_MUST(H264Encoder::create(w, h, 30));
    H264Encoder kept = QY_MUST(H264Encoder::create(w, h, 30));
    // Without an earlier frame all 120 row pairs count as changed. The repeated frames count 0,
    // and the dot at row 177 touches only pair 88. Later frames have no expected count.
    const std::uint32_t changed[] = {h / 2, 0, 1, 0};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto want = QY_MUST(plain.encode(frames[i], i * 33));
        // encode_keeping may take the image away and put another in its place, so it works on a
        // copy and frames stays intact for the checks below.
        RgbaImage given = frames[i];
        const auto got = QY_MUST(kept.encode_keeping(given, i * 33));
        ASSERT_EQ(want.has_value(), got.has_value());
        if (want) {
            EXPECT_EQ(want->bytes, got->bytes);
        }
        if (i < std::size(changed)) {
            EXPECT_EQ(kept.last_changed_pairs(), changed[i]);
        }
        // The frame kept before comes back; the odd-sized one stays with the caller.
        if (i == 0 || i == 5) {
            EXPECT_TRUE(given.empty());
        } else if (i == 4) {
            EXPECT_EQ(given, frames[4]);
        } else {
            EXPECT_EQ(given, frames[i - 1]);
        }
    }
}

TEST(H264Convert, ToRgbaClampsThenTruncates) {
    // Y 81, U 90, V 239 (encoded red): R = 75.68 + 177.16 = 252.8 → 252,
    // G = 0.33 → 0, B = −0.97 → 0.
    const std::uint8_t y[2] = {81, 16}, u[1] = {90}, v[1] = {239};
    const RgbaImage red = QY_MUST(to_rgba({2, 1, y, u, v, 2, 1}));
    EXPECT_EQ(red.pixel(0, 0), (Rgba8{252, 0, 0, 255}));
    // Both pixels share the one chroma sample. Y 16 adds nothing, so R is 177.16 → 177, while G
    // and B are negative and clamp to 0.
    EXPECT_EQ(red.pixel(1, 0), (Rgba8{177, 0, 0, 255}));
    const std::uint8_t white[1] = {235}, grey[1] = {128};
    EXPECT_EQ(QY_MUST(to_rgba({1, 1, white, grey, grey, 1, 1})).pixel(0, 0),
              (Rgba8{255, 255, 255, 255}));

    const auto empty = to_rgba({0, 4, y, u, v, 2, 1});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_string(), "decoder returned an empty picture");
}

// [SECTION] fit_frame

TEST(H264FitFrame, SameSizeIsTheFrameItself) {
    const RgbaImage img = random_image(64, 48, 7);
    const FittedFrame f = QY_MUST(fit_frame(img, 64, 48));
    EXPECT_FALSE(f.is_copy());
    // No pixels are copied here: the result refers to the caller's image, which must therefore
    // outlive it.
    EXPECT_EQ(&f.image(), &img);
}

TEST(H264FitFrame, NarrowerFrameRepeatsItsLastColumn) {
    const RgbaImage img = random_image(1919, 1080, 8);
    const FittedFrame f = QY_MUST(fit_frame(img, 1920, 1080));
    ASSERT_TRUE(f.is_copy());
    const RgbaImage& out = f.image();
    ASSERT_EQ(out.width(), 1920u);
    ASSERT_EQ(out.height(), 1080u);
    for (std::uint32_t y = 0; y < 1080; y += 37) {
        SCOPED_TRACE(y);
        EXPECT_EQ(std::memcmp(out.row(y), img.row(y), 1919 * 4), 0);
        // The height already matches, so nothing is scaled: the 1919 columns are copied as they
        // are, and column 1919 repeats column 1918.
        EXPECT_EQ(out.pixel(1919, y), img.pixel(1918, y));
    }
}

TEST(H264FitFrame, TallerFrameShrinksThenPadsByReplication) {
    const RgbaImage img = random_image(1920, 1081, 9);
    const FittedFrame fitted = QY_MUST(fit_frame(img, 1920, 1080));
    const RgbaImage& out = fitted.image();
    // Fitting the height scales the width to 1920 · 1080 / 1081 = 1918.2, so 1918 columns come
    // from the resize and the last two repeat column 1917. The same resize is run here to give the
    // expected bytes.
    const RgbaImage shrunk = QY_MUST(core::resample::resize(img, 1918, 1080, core::resample::Filter::Bilinear));
    ASSERT_EQ(out.width(), 1920u);
    ASSERT_EQ(out.height(), 1080u);
    for (std::uint32_t y = 0; y < 1080; y += 41) {
        SCOPED_TRACE(y);
        EXPECT_EQ(std::memcmp(out.row(y), shrunk.row(y), 1918 * 4), 0);
        EXPECT_EQ(out.pixel(1918, y), shrunk.pixel(1917, y));
        EXPECT_EQ(out.pixel(1919, y), shrunk.pixel(1917, y));
    }
}

TEST(H264FitFrame, SmallerFrameRepeatsRowsAndColumnsNeverBlack) {
    RgbaImage img = QY_MUST(RgbaImage::create(3, 2));
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 3; ++x)
            img.set_pixel(x, y, {static_cast<std::uint8_t>(10 * x + 1), static_cast<std::uint8_t>(y + 1), 0, 255});
    // The target is exactly twice the size, yet the frame is not enlarged; small frames keep their
    // scale at the top left and are padded.
    const FittedFrame padded = QY_MUST(fit_frame(img, 6, 4));
    const RgbaImage& out = padded.image();
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 6; ++x) {
            SCOPED_TRACE(fmt::format("({}, {})", x, y));
            EXPECT_EQ(out.pixel(x, y), img.pixel(std::min(x, 2u), std::min(y, 1u)));
        }
    // Wider but shorter: shrunk to 4 × 1 by the width, then rows repeat.
    const RgbaImage wide = random_image(8, 2, 10);
    const FittedFrame wide_fit = QY_MUST(fit_frame(wide, 4, 4));
    const RgbaImage& fitted = wide_fit.image();
    const RgbaImage shrunk = QY_MUST(core::resample::resize(wide, 4, 1, core::resample::Filter::Bilinear));
    for (std::uint32_t y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(fitted.row(y), shrunk.row(0), 16), 0);
}

// [SECTION] NAL units and samples

Bytes annexb(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(H264Nal, SplitCutsTrailingZerosButNotOnTheLastUnit) {
    struct Case {
        const char* name;
        Bytes input;
        std::vector<Bytes> units;
    };
    // Zeros ahead of a start code can't be told from its leading zero or padding, so they are cut.
    // At the end of the input no start code follows, and the zeros stay with the unit. An input
    // with nothing after its start code gives no unit at all.
    const Case cases[] = {
        {"too short to scan", {0, 1}, {}},
        {"a lone start code is an empty unit", {0, 0, 1}, {}},
        {"four-byte start codes lose their leading zero",
         {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB},
         {{0x67, 0xAA}, {0x68, 0xBB}}},
        {"padding before a start code is cut",
         {0, 0, 1, 0x06, 0x05, 0x00, 0x00, 0x00, 0, 0, 1, 0x65, 0x11, 0x00, 0x00},
         {{0x06, 0x05}, {0x65, 0x11, 0x00, 0x00}}},
        {"bytes before the first start code are no unit", {0xFF, 0xEE, 0, 0, 1, 0x41, 0x9A}, {{0x41, 0x9A}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> got;
        for (auto u : detail::split_nal_units(c.input)) got.emplace_back(u.begin(), u.end());
        EXPECT_EQ(got, c.units);
    }
}

TEST(H264Nal, PackKeepsFirstParameterSetsAndDropsDelimiters) {
    // The two optionals are filled by the first call and passed again to the later ones, which is
    // how the first parameter sets are remembered.
    std::optional<Bytes> sps, pps;
    const Bytes first = annexb({{0, 0, 0, 1, 0x09, 0xF0},                  // AUD
                                {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F},      // SPS
                                {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80},      // PPS
                                {0, 0, 0, 1, 0x06, 0x05, 0x02, 0x00, 0x00},  // SEI + padding
                                {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}});    // IDR
    const auto key = detail::pack_access_unit(first, sps, pps);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->key);
    // The SEI loses its padding and gets length 3. The IDR is the last unit, so its trailing zero
    // stays and its length is 4. The delimiter, SPS and PPS are not in the sample.
    EXPECT_EQ(key->bytes, (Bytes{0, 0, 0, 3, 0x06, 0x05, 0x02, 0, 0, 0, 4, 0x65, 0x88, 0x84, 0x00}));
    EXPECT_EQ(sps, (Bytes{0x67, 0x42, 0xC0, 0x1F}));
    EXPECT_EQ(pps, (Bytes{0x68, 0xCE, 0x3C, 0x80}));

    // A later, different SPS and PPS leave the first ones in place.
    const Bytes second = annexb({{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28},
                                 {0, 0, 0, 1, 0x68, 0xEE},
                                 {0, 0, 0, 1, 0x41, 0x9A, 0x02}});
    const auto delta = detail::pack_access_unit(second, sps, pps);
    ASSERT_TRUE(delta);
    // 0x41 has type 1, a slice of a non-IDR picture, so the sample is no key frame even though
    // parameter sets came with it.
    EXPECT_FALSE(delta->key);
    EXPECT_EQ(delta->bytes, (Bytes{0, 0, 0, 3, 0x41, 0x9A, 0x02}));
    EXPECT_EQ(sps, (Bytes{0x67, 0x42, 0xC0, 0x1F}));
    EXPECT_EQ(pps, (Bytes{0x68, 0xCE, 0x3C, 0x80}));

    // Without a slice there is no sample.
    const Bytes no_picture = annexb({{0, 0, 0, 1, 0x09, 0xF0}, {0, 0, 0, 1, 0x06, 0x05, 0x01}});
    EXPECT_FALSE(detail::pack_access_unit(no_picture, sps, pps));
}

TEST(H264Nal, AvccToAnnexb) {
    struct Case {
        const char* name;
        Bytes sample;
        std::uint32_t length_size;
        Bytes out;
        const char* error;
    };
    // Too few bytes left to hold a length end the input quietly, but a length greater than the
    // bytes left is an error. Units written before the error stay in the output: {1, 0xAA, 9,
    // 0xBB} leaves one unit and then fails on 9 with one byte left.
    const Case cases[] = {
        {"one unit", {0, 0, 0, 2, 0xAA, 0xBB}, 4, {0, 0, 0, 1, 0xAA, 0xBB}, nullptr},
        {"length past the end", {0, 0, 0, 5, 0xAA, 0xBB}, 4, {},
         "corrupt H.264 sample (NAL length 5 exceeds sample)"},
        {"shorter than a length", {0, 0, 2}, 4, {}, nullptr},
        {"one-byte lengths", {2, 0xAA, 0xBB, 1, 0xCC}, 1, {0, 0, 0, 1, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC}, nullptr},
        {"a short tail is ignored", {0, 1, 0xAA, 0}, 2, {0, 0, 0, 1, 0xAA}, nullptr},
        {"what came before a bad unit stays", {1, 0xAA, 9, 0xBB}, 1, {0, 0, 0, 1, 0xAA},
         "corrupt H.264 sample (NAL length 9 exceeds sample)"},
        {"a huge length does not wrap", {0xFF, 0xFF, 0xFF, 0xFF, 0xAA}, 4, {},
         "corrupt H.264 sample (NAL length 4294967295 exceeds sample)"},
        {"three-byte lengths", {0, 0, 1, 0xAA}, 3, {0, 0, 0, 1, 0xAA}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        const auto r = avcc_to_annexb(c.sample, c.length_size, out);
        EXPECT_EQ(out, c.out);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), c.error);
        } else {
            EXPECT_TRUE(r);
        }
    }
}

TEST(H264Nal, LibraryCodesBecomeTheirNames) {
    EXPECT_EQ(detail::return_code_text(1), "cmInitParaError (1)");
    EXPECT_EQ(detail::return_code_text(42), "return code 42");
    EXPECT_EQ(detail::decoding_state_text(4), "dsBitstreamError (4)");
    // Decoder states are bit flags, so 0x14 splits into 0x04 and 0x10 and both names are listed.
    // Encoder return codes are single values. In either case an unknown value is still reported as
    // a number.
    EXPECT_EQ(detail::decoding_state_text(0x14), "dsBitstreamError | dsNoParamSets (20)");
    EXPECT_EQ(detail::decoding_state_text(0x100), "0x100 (256)");
}

// [SECTION] Encoding and decoding

struct EncodedClip {
    std::vector<EncodedSample> samples;
    Bytes sps, pps;
    // Built for tools and for decoding in one call; decode_clip uses the samples and parameter
    // sets instead.
    Bytes stream;  // Annex-B: the parameter sets, then every sample
};

EncodedClip encode_clip(H264Encoder& enc, std::uint32_t frames, std::uint32_t fps) {
    EncodedClip clip;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Timestamps are whole milliseconds, rounded down: at 30 fps they run 0, 33, 66, 100.
        auto sample = QY_MUST(enc.encode(moving_pattern(enc.width(), enc.height(), i), i * 1000 / fps));
        // An encode call may succeed without a sample, so samples can hold fewer entries than
        // there were frames.
        if (sample) clip.samples.push_back(std::move(*sample));
    }
    // Read after the loop because the encoder has no parameter sets before its first frame. With
    // no frames both are empty.
    clip.sps = enc.sps().value_or(Bytes{});
    clip.pps = enc.pps().value_or(Bytes{});
    append_annexb(clip.stream, clip.sps);
    append_annexb(clip.stream, clip.pps);
    // The 4 matches the four-byte lengths the encoder writes, and each call appends to the stream
    // built so far.
    for (const auto& s : clip.samples) QY_MUST(avcc_to_annexb(s.bytes, 4, clip.stream));
    return clip;
}

// Decodes a clip sample by sample, the parameter sets before the first,
// then flushes.
std::vector<RgbaImage> decode_clip(const EncodedClip& clip) {
    H264Decoder dec = QY_MUST(H264Decoder::create());
    std::vector<RgbaImage> pictures;
    for (std::size_t i = 0; i < clip.samples.size(); ++i) {
        Bytes unit;
        if (i == 0) {
            append_annexb(unit, clip.sps);
            append_annexb(unit, clip.pps);
        }
        QY_MUST(avcc_to_annexb(clip.samples[i].bytes, 4, unit));
        if (auto picture = QY_MUST(dec.decode(unit))) pictures.push_back(std::move(*picture));
    }
    // Pictures that the decoder still holds back come out here, after those returned by decode, so
    // the order is kept.
    for (auto& p : QY_MUST(dec.flush())) pictures.push_back(std::move(p));
    return pictures;
}

TEST(H264RoundTrip, MovingPatternComesBackAbove40Decibels) {
    // Each frame goes through the decoder as soon as it is encoded, so the
    // clip is never held whole.
    H264Encoder enc = QY_MUST(H264Encoder::create(1280, 720, 30));
    H264Decoder dec = QY_MUST(H264Decoder::create());
    std::size_t pictures = 0;
    double worst = 99;
    for (std::uint32_t i = 0; i < 120; ++i) {
        SCOPED_TRACE(i);
        const RgbaImage frame = moving_pattern(1280, 720, i);
        const auto sample = QY_MUST(enc.encode(frame, i * 1000 / 30));
        ASSERT_TRUE(sample);
        // At 30 fps the intra period is 60 frames, so of the 120 frames only 0 and 60 are key.
        EXPECT_EQ(sample->key, i % 60 == 0);
        for (int type : nal_types(sample->bytes)) {
            // Types 7, 8 and 9 are SPS, PPS and access unit delimiter. A player gets the parameter
            // sets from elsewhere, so none may turn up in a sample.
            EXPECT_NE(type, 7);
            EXPECT_NE(type, 8);
            EXPECT_NE(type, 9);
        }
        Bytes unit;
        if (i == 0) {
            ASSERT_TRUE(enc.sps() && enc.pps());
            append_annexb(unit, *enc.sps());
            append_annexb(unit, *enc.pps());
        }
        QY_MUST(avcc_to_annexb(sample->bytes, 4, unit));
        // The encoder makes no B-frames: every picture comes out at once.
        const auto picture = QY_MUST(dec.decode(unit));
        ASSERT_TRUE(picture);
        ++pictures;
        ASSERT_EQ(picture->width(), 1280u);
        ASSERT_EQ(picture->height(), 720u);
        // Only the worst frame is kept, so one bad picture can't hide behind a good average.
        worst = std::min(worst, psnr(*picture, frame));
    }
    EXPECT_TRUE(QY_MUST(dec.flush()).empty());
    EXPECT_EQ(pictures, 120u);
    EXPECT_GT(worst, 40.0);
    RecordProperty("worst_psnr_db", fmt::format("{:.2f}", worst));
    // The stored sets begin with the NAL header byte itself, without start code or length, as
    // append_annexb expects.
    EXPECT_EQ(*enc.sps().value().begin() & 0x1F, 7);
    EXPECT_EQ(*enc.pps().value().begin() & 0x1F, 8);
    // Screen-sized frames keep the single slice of the start.
    EXPECT_EQ(QY_MUST(EncoderProbe::threading(enc)).slice_mode, 0);
}

TEST(H264RoundTrip, StreamIsBt601H264ToFfmpeg) {
    if (!qy::test::have_tool("ffprobe") || !qy::test::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    H264Encoder enc = QY_MUST(H264Encoder::create(320, 240, 30));
    const EncodedClip clip = encode_clip(enc, 30, 30);
    const auto path = temp_file("clip.h264");
    write_file(path, clip.stream);
    const auto probe = qy::test::run_tool({"ffprobe", "-v", "error", "-f", "h264", "-show_entries",
                                       "stream=codec_name,width,height,color_range,color_space,"
                                       "color_transfer,color_primaries",
                                       "-of", "default=nw=1", path.string()});
    EXPECT_EQ(probe.status, 0) << probe.output;
    // smpte170m is ffmpeg's name for the BT.601 values, and tv means limited range. The newline in
    // the search makes it match to the end of the line, so width=320 would not be found in
    // width=3200.
    for (const char* line : {"codec_name=h264", "width=320", "height=240", "color_range=tv",
                             "color_space=smpte170m", "color_transfer=smpte170m",
                             "color_primaries=smpte170m"})
        EXPECT_NE(probe.output.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << probe.output;
    // Decodes everything and discards the pictures. At this log level any output is an error
    // message, so empty output is checked besides the status.
    const auto decode = qy::test::run_tool({"ffmpeg", "-v", "error", "-f", "h264", "-i", "-", "-f", "null", "-"},
                                       path.string());
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.output, "");
    std::filesystem::remove(path);
}

TEST(H264RoundTrip, ForcedIntraFrameIsKey) {
    H264Encoder enc = QY_MUST(H264Encoder::create(64, 48, 30));
    enc.force_intra_frame();  // before the library starts: ignored
    std::vector<bool> keys;
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (i == 2) enc.force_intra_frame();
        keys.push_back(QY_MUST(enc.encode(moving_pattern(64, 48, i), i * 33))->key);
    }
    // Frame 0 is key in any case. Frame 1 is not, so the early request was dropped rather than
    // held over, and frame 3 shows that a request counts for one frame only.
    EXPECT_EQ(keys, (std::vector<bool>{true, false, true, false}));
}

TEST(H264RoundTrip, FramesOfAnotherSizeAreFittedAndBadTimestampsRefused) {
    H264Encoder enc = QY_MUST(H264Encoder::create(64, 48, 30));
    EXPECT_TRUE(QY_MUST(enc.encode(moving_pattern(65, 47, 0), 0)));
    // 2^63 is one more than the largest signed 64-bit value, so it is the first timestamp that
    // doesn't fit one.
    const auto late = enc.encode(moving_pattern(64, 48, 1), std::uint64_t{1} << 63);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().to_string(),
              "H.264 encoding failed: timestamp 9223372036854775808 ms is out of range");
    const auto empty = enc.encode(RgbaImage{}, 40);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_string(), "H.264 encoding failed: cannot fit a 0x0 frame to 64x48");
    // The two refused calls must leave the encoder usable, so a valid frame still gives a sample.
    EXPECT_TRUE(QY_MUST(enc.encode(moving_pattern(64, 48, 2), 66)));
}

TEST(H264RoundTrip, LibraryPrintsNothingOnStandardError) {
    const auto path = temp_file("stderr.txt");
    // Text already buffered has to reach the old standard error before the descriptor is switched,
    // or it would end up in the file and fail the test.
    std::fflush(stderr);
    const int saved = dup(2);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    {
        H264Encoder enc = QY_MUST(H264Encoder::create(320, 240, 30));
        const EncodedClip clip = encode_clip(enc, 2, 30);
        EXPECT_EQ(decode_clip(clip).size(), 2u);
        H264Decoder dec = QY_MUST(H264Decoder::create());
        // A slice without parameter sets makes the decoder fail, the case where a library would be
        // most likely to print something.
        EXPECT_FALSE(dec.decode(Bytes{0, 0, 0, 1, 0x65, 0xFF, 0x00, 0x12}));
    }
    // Flushed again before the switch back, so that buffered text goes into the file and not to
    // the restored standard error.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    const Bytes text = read_file(path);
    EXPECT_EQ(std::string(text.begin(), text.end()), "");
    std::filesystem::remove(path);
}

TEST(H264Decode, CorruptUnitFailsAndTheDecoderGoesOn) {
    H264Encoder enc = QY_MUST(H264Encoder::create(160, 120, 30));
    const EncodedClip clip = encode_clip(enc, 1, 30);
    H264Decoder dec = QY_MUST(H264Decoder::create());
    // A slice before any parameter set.
    const auto bad = dec.decode(Bytes{0, 0, 0, 1, 0x65, 0xB8, 0x00, 0x04, 0x00, 0x00});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().starts_with("H.264 decoding failed: ")) << bad.error().to_string();
    // Empty input is no error; it just gives no picture.
    EXPECT_FALSE(QY_MUST(dec.decode(Bytes{})));
    // The same decoder is used after the failure. The stream holds the parameter sets and one
    // frame, so a single call gives the picture.
    const auto picture = QY_MUST(dec.decode(clip.stream));
    ASSERT_TRUE(picture);
    EXPECT_GT(psnr(*picture, moving_pattern(160, 120, 0)), 35.0);
}

// Access units of a libx264 stream made with delimiters, split at them.
std::vector<Bytes> x264_access_units(const std::filesystem::path& path) {
    const Bytes stream = read_file(path);
    std::vector<Bytes> units;
    for (const auto nal : detail::split_nal_units(stream)) {
        // Type 9 is the delimiter that opens an access unit. The test for an empty list gives
        // units that come before the first delimiter a place to go.
        if ((nal[0] & 0x1F) == 9 || units.empty()) units.emplace_back();
        append_annexb(units.back(), Bytes(nal.begin(), nal.end()));
    }
    return units;
}

TEST(H264Decode, BFramesWaitForFlush) {
    if (!qy::test::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const auto path = temp_file("bframes.h264");
    const auto made = qy::test::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=320x240:rate=30", "-frames:v", "60", "-c:v",
                                      "libx264", "-profile:v", "high", "-bf", "2", "-x264-params",
                                      "aud=1", "-f", "h264", path.string()});
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<Bytes> units = x264_access_units(path);
    ASSERT_EQ(units.size(), 60u);
    H264Decoder dec = QY_MUST(H264Decoder::create());
    std::size_t pictures = 0;
    for (const Bytes& unit : units)
        if (QY_MUST(dec.decode(unit))) ++pictures;
    // A B-frame is decoded after a later picture it refers to, so the decoder has to hold pictures
    // back to return them in display order. Some of the 60 are therefore still inside when the
    // input ends, and flush must return exactly those.
    EXPECT_LT(pictures, 60u);
    const auto rest = QY_MUST(dec.flush());
    EXPECT_EQ(pictures + rest.size(), 60u);
    for (const RgbaImage& p : rest) {
        EXPECT_EQ(p.width(), 320u);
        EXPECT_EQ(p.height(), 240u);
    }
    std::filesystem::remove(path);
}

// [SECTION] Large frames

TEST(H264Large, UltraHdTurnsThreadsOnAfterTheFirstFrame) {
    const unsigned hw = std::thread::hardware_concurrency();
    // With one hardware thread the settings leave threading off, so there would be nothing to
    // test.
    if (hw < 2) GTEST_SKIP() << "one hardware thread";
    H264Encoder enc = QY_MUST(H264Encoder::create(3840, 2160, 30));
    ASSERT_TRUE(enc.settings().threads_after_first_frame);
    // Capture starts before the first encode, because threading is turned on during that call and
    // a failure to do so is only logged.
    const qy::test::LogCapture log;
    const auto first = QY_MUST(enc.encode(moving_pattern(3840, 2160, 0), 0));
    ASSERT_TRUE(first && first->key);
    // Reads the values the library itself holds, which shows that the change was accepted and not
    // just asked for.
    const LibraryThreading t = QY_MUST(EncoderProbe::threading(enc));
    const int count = static_cast<int>(std::min(hw, 4u));
    EXPECT_EQ(t.threads, count);
    EXPECT_EQ(t.slice_mode, 1);
    EXPECT_EQ(t.slices, static_cast<unsigned>(count));
    EXPECT_EQ(log.text().find("could not enable multi-slice"), std::string::npos) << log.text();
    const auto second = QY_MUST(enc.encode(moving_pattern(3840, 2160, 1), 33));
    ASSERT_TRUE(second);
    // Each slice is a NAL unit of its own, so an ordinary frame now has as many units as there are
    // slices.
    EXPECT_EQ(nal_types(second->bytes).size(), static_cast<std::size_t>(count));
}

TEST(H264Large, BeyondUltraHdIsRefusedAtTheFirstFrame) {
    // Creating the encoder succeeds and only encoding fails. The limit depends on the orientation:
    // 2162 × 3840 is too wide for 2160 × 3840 and too tall for 3840 × 2160, though neither side is
    // above 3840.
    for (auto [w, h] : {std::pair{3842u, 2160u}, {2160u, 3842u}, {2162u, 3840u}}) {
        SCOPED_TRACE(fmt::format("{}x{}", w, h));
        H264Encoder enc = QY_MUST(H264Encoder::create(w, h, 30));
        const RgbaImage frame = solid(w, h, {20, 40, 60, 255});
        // A second try must give the same error, so a failed start leaves no half-made state that
        // a later call would take for a running encoder.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto r = enc.encode(frame, 0);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(),
                      "H.264 encoding failed: Encoder max resolution 3840x2160 horizontal or "
                      "2160x3840 vertical");
        }
    }
}

}  // namespace
}  // namespace qy::capture::video
