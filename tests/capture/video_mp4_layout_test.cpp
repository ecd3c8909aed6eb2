/*
 * Checks the writers of MP4 and MOV header boxes byte by byte against fixtures written as hex. The
 * first tests run single box writers on an empty buffer, and the later ones fill a Movie, build a
 * whole moov from it and pick boxes out by path. Because a Movie is rebuilt into fresh bytes on
 * each call, a test can change its samples, timescale or audio between builds and compare the
 * results. Numbers in the fixtures are big-endian, and sample offsets given to a Movie are
 * relative to the base passed to the build.
 */
#include "capture/video/mp4/layout.hpp"

#include "mp4_test_util.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace qy::capture::video::mp4 {
namespace {

using test::be32;
using test::be64;
using test::find_box;
using test::hex;
using test::to_hex;

constexpr std::string_view k_matrix =
    "00010000 00000000 00000000 00000000 00010000 00000000 00000000 00000000 40000000";

// The fixture is parsed and formatted again, so both sides share one spelling: spacing and quoted
// text in a fixture don't affect the result, and a mismatch prints as hex.
#define EXPECT_BYTES(actual, expected_hex) \
    EXPECT_EQ(to_hex(actual), to_hex(hex(expected_hex)))

template <typename F>
Bytes built(F&& f) {
    Bytes out;
    f(out);
    return out;
}

std::string with_matrix(std::string_view before, std::string_view after) {
    return std::string(before) + " " + std::string(k_matrix) + " " + std::string(after);
}

TEST(Mp4Layout, SingleBoxesMatchTheirFixtures) {
    EXPECT_BYTES(build_ftyp(Flavour::Mp4), "00000020 'ftyp' 'isom' 00000200 'isomiso2avc1mp41'");
    EXPECT_BYTES(build_ftyp(Flavour::Mov), "00000014 'ftyp' 'qt  ' 20050300 'qt  '");
    EXPECT_BYTES(built([](Bytes& b) { put_matrix(b); }), k_matrix);

    // Times keep their low 32 bits; sizes above 65535 wrap.
    const std::uint64_t created = 0x1'0000'0005;
    // The width 0x10002 loses its upper bits and becomes 2, stored as 16.16 in 00020000. The
    // creation time 0x1'0000'0005 is likewise cut to 5.
    EXPECT_BYTES(
        built([&](Bytes& b) { tkhd(b, 1, created, 100, 0x10002, 0x20, TrackKind::Video); }),
        with_matrix("0000005C 'tkhd' 00000007 00000005 00000005 00000001 00000000 00000064"
                    " 00000000 00000000 0000 0000 0000 0000",
                    "00020000 00200000"));
    // Audio differs from video in its alternate group of 1, its volume of 0100 (1.0 in 8.8 fixed
    // point) and its zero picture size.
    EXPECT_BYTES(built([&](Bytes& b) { tkhd(b, 2, created, 7, 0, 0, TrackKind::Audio); }),
                 with_matrix("0000005C 'tkhd' 00000007 00000005 00000005 00000002 00000000 00000007"
                             " 00000000 00000000 0000 0001 0100 0000",
                             "00000000 00000000"));
    EXPECT_BYTES(built([&](Bytes& b) { mdhd(b, created, 30000, 3003); }),
                 "00000020 'mdhd' 00000000 00000005 00000005 00007530 00000BBB 55C4 0000");
    // The duration alone picks the box version. The same creation time was cut to 32 bits above,
    // where the duration fitted; a duration of 2^32 switches to version 1, which widens both times
    // and the duration and adds 12 bytes.
    EXPECT_BYTES(built([&](Bytes& b) { mdhd(b, created, 1, 0x1'0000'0000); }),
                 "0000002C 'mdhd' 01000000 0000000100000005 0000000100000005 00000001"
                 " 0000000100000000 55C4 0000");
    EXPECT_BYTES(
        built([](Bytes& b) { hdlr(b, Flavour::Mp4, TrackKind::Video); }),
        "0000002D 'hdlr' 00000000 00000000 'vide' 000000000000000000000000 'VideoHandler' 00");
    // MOV names start with a length byte (0C for 12 letters) where MP4 names end in a zero byte,
    // so both forms take 0x2D bytes.
    EXPECT_BYTES(
        built([](Bytes& b) { hdlr(b, Flavour::Mov, TrackKind::Audio); }),
        "0000002D 'hdlr' 00000000 'mhlr' 'soun' 000000000000000000000000 0C 'SoundHandler'");
    EXPECT_BYTES(built([](Bytes& b) { hdlr_data(b); }),
                 "0000002C 'hdlr' 00000000 'dhlr' 'url ' 000000000000000000000000 0B 'DataHandler'");
    // Flag 1 on the 'url ' entry says the media is in this same file, which is why no location
    // string follows it.
    EXPECT_BYTES(built([](Bytes& b) { dinf(b); }),
                 "00000024 'dinf' 0000001C 'dref' 00000000 00000001 0000000C 'url ' 00000001");
}

TEST(Mp4Layout, DurationsRoundHalfUpAndSaturate) {
    EXPECT_EQ(duration_ms(3003, 30000), 100u);
    EXPECT_EQ(duration_ms(1, 2000), 1u);  // exactly half a millisecond rounds up
    EXPECT_EQ(duration_ms(1, 2001), 0u);
    // A zero timescale gives 0 instead of dividing by it.
    EXPECT_EQ(duration_ms(5, 0), 0u);
    EXPECT_EQ(duration_ms(~std::uint64_t{0}, 1), 0xFFFFFFFFu);  // no overflow in the product
    EXPECT_EQ(duration_ms(~std::uint64_t{0}, 0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST(Mp4Layout, StscRunsOfEqualCounts) {
    // Each entry holds the first chunk of a run, counted from 1, the samples per chunk and the
    // sample description index. Chunks 1 and 2 share 24000 (5DC0), and chunk 3 opens a new run
    // with 1000 (3E8).
    const std::uint32_t pcm[] = {24000, 24000, 1000};
    EXPECT_BYTES(built([&](Bytes& b) { stsc(b, pcm); }),
                 "00000028 'stsc' 00000000 00000002 00000001 00005DC0 00000001 00000003 000003E8 00000001");
}

struct Movie {
    SampleList samples;
    // One byte is too short to carry the profile and level, so the avcC box has to fall back to
    // defaults.
    Bytes sps{0x67};
    Bytes pps{0x68};
    std::optional<AudioTrack> audio;
    std::uint32_t width = 0x10002;
    std::uint32_t height = 0x20;
    std::uint32_t timescale = 30000;

    Bytes moov(Flavour flavour, std::uint64_t base = 0, bool co64 = false) const {
        Bytes out;
        // Audio is passed as a pointer into this Movie, or null when the optional is empty. The
        // fixed creation time needs more than 32 bits, so each build also exercises the cut to 5.
        build_moov(out,
                   MovieParts{samples, sps, pps, audio ? &*audio : nullptr, 0x1'0000'0005, width,
                              height, timescale},
                   flavour, base, co64);
        return out;
    }
};

// Each sample is offset, size, duration and key frame flag. The offsets are contiguous (0, 4, 9,
// 15), and the duration 10 returns after a 20 so that run-length coding is tested on values that
// are equal but not adjacent.
SampleList mixed_samples() {
    return {{0, 4, 10, true}, {4, 5, 10, false}, {9, 6, 20, true}, {15, 7, 10, false}};
}

TEST(Mp4Layout, VideoSampleEntryAndTables) {
    Movie movie;
    movie.samples = mixed_samples();
    const Bytes mp4 = movie.moov(Flavour::Mp4, 100);
    auto in_stbl = [&](const Bytes& moov, std::string_view box) {
        return find_box(moov, {"moov", "trak", "mdia", "minf", "stbl", box});
    };
    EXPECT_BYTES(find_box(mp4, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1"}),
                 "0000008E 'avc1' 000000000000 0001 0000 0000 000000000000000000000000 0002 0020"
                 " 00480000 00480000 00000000 0001 10 'Quillotype H.264' 000000000000000000000000000000"
                 " 0018 FFFF"
                 " 00000015 'avcC' 01 42 00 1F FF E1 0001 67 01 0001 68"
                 " 00000013 'colr' 'nclx' 0006 0006 0006 00"
                 " 00000010 'pasp' 00000001 00000001");
    // Only neighbouring equal durations merge: two of 10, one of 20, then one of 10 again.
    EXPECT_BYTES(in_stbl(mp4, "stts"),
                 "00000028 'stts' 00000000 00000003 00000002 0000000A 00000001 00000014 00000001 0000000A");
    // Samples are numbered from 1, so the key frames at indices 0 and 2 appear as 1 and 3.
    EXPECT_BYTES(in_stbl(mp4, "stss"), "00000018 'stss' 00000000 00000002 00000001 00000003");
    EXPECT_BYTES(in_stbl(mp4, "stsc"), "0000001C 'stsc' 00000000 00000001 00000001 00000001 00000001");
    EXPECT_BYTES(in_stbl(mp4, "stsz"),
                 "00000024 'stsz' 00000000 00000000 00000004 00000004 00000005 00000006 00000007");
    // Each video sample is its own chunk, so there are four offsets, each the base 100 plus the
    // sample's own: 100, 104, 109 and 115.
    EXPECT_BYTES(in_stbl(mp4, "stco"),
                 "00000020 'stco' 00000000 00000004 00000064 00000068 0000006D 00000073");
    EXPECT_BYTES(find_box(mp4, {"moov", "trak", "mdia", "minf", "vmhd"}),
                 "00000014 'vmhd' 00000001 0000 000000000000");
    EXPECT_TRUE(find_box(mp4, {"moov", "trak", "mdia", "minf", "hdlr"}).empty());

    const Bytes wide = movie.moov(Flavour::Mp4, 0x1'0000'0000, true);
    EXPECT_BYTES(in_stbl(wide, "co64"),
                 "00000030 'co64' 00000000 00000004 0000000100000000 0000000100000004"
                 " 0000000100000009 000000010000000F");
    // With the same offset width, the size doesn't depend on the base, so a moov can be measured
    // before its final base is known.
    EXPECT_EQ(wide.size(), movie.moov(Flavour::Mp4, 0, true).size());

    // The short SPS gives the defaults; the MOV flavour differs in colr and handlers.
    const Bytes mov = movie.moov(Flavour::Mov);
    EXPECT_BYTES(find_box(mov, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1", "colr"}),
                 "00000012 'colr' 'nclc' 0006 0006 0006");
    EXPECT_BYTES(find_box(mov, {"moov", "trak", "mdia", "minf", "hdlr"}),
                 to_hex(built([](Bytes& b) { hdlr_data(b); })).c_str());
    // Offset 12 skips size, type and version to reach the field that holds 'mhlr' in MOV and zero
    // in MP4.
    EXPECT_EQ(be32(find_box(mov, {"moov", "trak", "mdia", "hdlr"}), 12),
              be32(hex("'mhlr'"), 0));

    // Only key frames: no stss.
    for (auto& s : movie.samples) s.keyframe = true;
    // Without an stss box, readers treat every sample as a key frame.
    EXPECT_TRUE(in_stbl(movie.moov(Flavour::Mp4), "stss").empty());
}

TEST(Mp4Layout, DurationsInEveryHeader) {
    Movie movie;
    movie.samples = {{0, 1, 1001, true}, {1, 1, 1001, false}, {2, 1, 1001, false}};
    const Bytes moov = movie.moov(Flavour::Mp4);
    EXPECT_BYTES(find_box(moov, {"moov", "mvhd"}),
                 with_matrix("0000006C 'mvhd' 00000000 00000005 00000005 000003E8 00000064 00010000 0100"
                             " 00000000000000000000",
                             "000000000000000000000000000000000000000000000000 00000002"));
    // The movie and track headers count milliseconds: 3 · 1001 / 30000 s is 100.1 ms, stored as
    // 100. The media header keeps the exact 3003 in its own timescale.
    EXPECT_EQ(be32(find_box(moov, {"moov", "trak", "tkhd"}), 28), 100u);
    const auto md = find_box(moov, {"moov", "trak", "mdia", "mdhd"});
    ASSERT_EQ(md.size(), 32u);
    EXPECT_EQ(be32(md, 24), 3003u);

    // The two durations add up to 0x1FFFFFFFE, which forces the 44-byte version 1 media header,
    // while the millisecond fields saturate.
    movie.timescale = 1;
    movie.samples = {{0, 1, 0xFFFFFFFF, true}, {1, 1, 0xFFFFFFFF, true}};
    const Bytes long_moov = movie.moov(Flavour::Mp4);
    const auto md1 = find_box(long_moov, {"moov", "trak", "mdia", "mdhd"});
    ASSERT_EQ(md1.size(), 44u);
    EXPECT_EQ(be64(md1, 32), 0x1'FFFF'FFFEu);
    EXPECT_EQ(be32(find_box(long_moov, {"moov", "mvhd"}), 24), 0xFFFFFFFFu);
    EXPECT_EQ(be32(find_box(long_moov, {"moov", "trak", "tkhd"}), 28), 0xFFFFFFFFu);
}

TEST(Mp4Layout, PcmTrack) {
    Movie movie;
    movie.samples = {{0, 8, 3000, true}};
    movie.timescale = 90000;
    // Each chunk is an offset and a frame count. A stereo frame of 16-bit samples takes 4 bytes,
    // so 48000 frames fill 192000 bytes and the second chunk starts at 8 + 192000.
    movie.audio = PcmTrack{{{8, 48000}, {192008, 48000}, {384008, 100}}, 96000, 2};
    const Bytes moov = movie.moov(Flavour::Mp4, 1000);
    ASSERT_FALSE(find_box(moov, {"moov", "trak"}, 1).empty());
    EXPECT_EQ(be32(find_box(moov, {"moov", "mvhd"}), 104), 3u);
    const auto trak = find_box(moov, {"moov", "trak"}, 1);
    auto audio = [&](std::initializer_list<std::string_view> rest) {
        std::vector<std::string_view> steps{"trak"};
        steps.insert(steps.end(), rest);
        std::span<const std::uint8_t> box = trak;
        // Descends one level per step, since the path is only known at run time and find_box is
        // given a braced list. Each path begins with the name of the box being searched.
        for (std::size_t i = 1; i < steps.size(); ++i) box = find_box(box, {steps[i - 1], steps[i]});
        return Bytes(box.begin(), box.end());
    };
    const Bytes stbl = audio({"mdia", "minf", "stbl"});
    // Skips the 16 bytes of stsd before its first entry. The entry's 16.16 rate field can't hold
    // 96000, so it stays at 65535 (FFFF0000).
    EXPECT_BYTES(find_box(stbl, {"stbl", "stsd"}).subspan(16),
                 "00000024 'sowt' 000000000000 0001 0000 0000 00000000 0002 0010 0000 0000 FFFF0000");
    EXPECT_BYTES(find_box(stbl, {"stbl", "stts"}), "00000018 'stts' 00000000 00000001 00017764 00000001");
    EXPECT_BYTES(find_box(stbl, {"stbl", "stsc"}),
                 "00000028 'stsc' 00000000 00000002 00000001 0000BB80 00000001 00000003 00000064 00000001");
    // A common size of 4 bytes replaces a size table for all 96100 frames.
    EXPECT_BYTES(find_box(stbl, {"stbl", "stsz"}), "00000014 'stsz' 00000000 00000004 00017764");
    EXPECT_BYTES(find_box(stbl, {"stbl", "stco"}),
                 "0000001C 'stco' 00000000 00000003 000003F0 0002F1F0 0005DFF0");
    EXPECT_TRUE(find_box(stbl, {"stbl", "stss"}).empty());
    const Bytes mdhd_box = audio({"mdia", "mdhd"});
    EXPECT_EQ(be32(mdhd_box, 20), 96000u);  // the real rate
    EXPECT_EQ(be32(audio({"tkhd"}), 28), 1001u);  // 96100 frames at 96 kHz
    const Bytes minf = audio({"mdia", "minf"});
    EXPECT_BYTES(find_box(minf, {"minf", "smhd"}), "00000010 'smhd' 00000000 0000 0000");

    // A configured track without chunks writes no trak.
    movie.audio = PcmTrack{{}, 48000, 2};
    const Bytes silent = movie.moov(Flavour::Mp4);
    EXPECT_TRUE(find_box(silent, {"moov", "trak"}, 1).empty());
    // The next track ID falls back to 2 because the empty audio track uses none.
    EXPECT_EQ(be32(find_box(silent, {"moov", "mvhd"}), 104), 2u);
}

TEST(Mp4Layout, PassthroughTrackKeepsItsEntry) {
    Movie movie;
    movie.samples = {{0, 8, 3000, true}};
    movie.timescale = 90000;
    // The payload is arbitrary, as the entry must come out in stsd byte for byte.
    const Bytes entry = hex("00000010 'mp4a' 0102030405060708");
    movie.audio = PassthroughTrack{entry, {{8, 3, 1024, true}, {11, 4, 1024, true}}, 48000};
    const Bytes moov = movie.moov(Flavour::Mov, 40);
    const auto trak = find_box(moov, {"moov", "trak"}, 1);
    ASSERT_FALSE(trak.empty());
    const auto stbl = find_box(trak, {"trak", "mdia", "minf", "stbl"});
    EXPECT_BYTES(find_box(stbl, {"stbl", "stsd"}).subspan(16), to_hex(entry).c_str());
    EXPECT_BYTES(find_box(stbl, {"stbl", "stts"}), "00000018 'stts' 00000000 00000001 00000002 00000400");
    EXPECT_BYTES(find_box(stbl, {"stbl", "stco"}), "00000018 'stco' 00000000 00000002 00000030 00000033");
    EXPECT_TRUE(find_box(stbl, {"stbl", "stss"}).empty());
    // 42.67 ms rounds up to 43.
    EXPECT_EQ(be32(find_box(trak, {"trak", "tkhd"}), 28), 43u);  // 2048 / 48 kHz
}

}  // namespace
}  // namespace qy::capture::video::mp4
