#pragma once
// The byte layout of the movies the program writes: one H.264 video track and
// at most one audio track (16-bit PCM or samples copied from another movie),
// in an MP4 or a QuickTime MOV flavour. No edit lists, user data or
// fragments. The moov box is built from the writer's small per-sample
// records; its size never depends on where the payload starts.

#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace qy::capture::video::mp4 {

inline constexpr std::string_view k_mp4_target = "qy_capture::video::mp4";

using Bytes = std::vector<std::uint8_t>;

enum class Flavour : std::uint8_t { Mp4, Mov };
// What a trak carries.
enum class TrackKind : std::uint8_t { Video, Audio };

// One video or passthrough audio sample; `offset` counts from the first
// payload byte.
struct SampleRec {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t duration = 0;
    bool keyframe = false;
};

// Records grow in blocks, so an hour of them never needs a second copy.
using SampleList = std::deque<SampleRec>;

struct PcmChunk {
    std::uint64_t offset = 0;
    std::uint32_t frames = 0;
};

// Interleaved signed 16-bit little-endian samples, one chunk per half second.
struct PcmTrack {
    std::vector<PcmChunk> chunks;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 1;
};

// Samples copied unchanged from another movie, with its sample entry box.
struct PassthroughTrack {
    Bytes sample_entry;
    SampleList samples;
    std::uint32_t timescale = 0;
};

using AudioTrack = std::variant<PcmTrack, PassthroughTrack>;

// What the moov box describes, borrowed from the writer.
struct MovieParts {
    const SampleList& samples;
    std::span<const std::uint8_t> sps;
    std::span<const std::uint8_t> pps;
    const AudioTrack* audio = nullptr;
    std::uint64_t creation_time = 0;  // seconds since 1904
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t timescale = 1;
};

// Payload lengths from which chunk offsets take 64 bits (co64) and the mdat
// header its 64-bit form. Tests lower them to reach both forms cheaply.
struct OffsetLimits {
    std::uint64_t co64_from = 0xF0000000;
    std::uint64_t mdat32_max = 0xFFFFFFFF;  // largest 32-bit mdat box size
};

Bytes build_ftyp(Flavour flavour);

// Appends the moov box; chunk offsets are `base` + payload positions.
void build_moov(Bytes& out, const MovieParts& movie, Flavour flavour, std::uint64_t base,
                bool co64);

// (media · 1000 + timescale / 2) / timescale without overflow, at most
// 0xFFFFFFFF; 0 for timescale 0.
std::uint32_t duration_ms(std::uint64_t media, std::uint32_t timescale);

// The single boxes, appended to `out`.
void put_matrix(Bytes& out);
void tkhd(Bytes& out, std::uint32_t track_id, std::uint64_t creation_time,
          std::uint32_t duration_ms, std::uint32_t width, std::uint32_t height, TrackKind kind);
void mdhd(Bytes& out, std::uint64_t creation_time, std::uint32_t timescale, std::uint64_t duration);
void hdlr(Bytes& out, Flavour flavour, TrackKind kind);
void hdlr_data(Bytes& out);
void dinf(Bytes& out);
// One entry per run of equal counts in `samples_per_chunk`.
void stsc(Bytes& out, std::span<const std::uint32_t> samples_per_chunk);
// The same for `chunks` chunks of one sample each, without a list.
void stsc_single(Bytes& out, std::size_t chunks);

}  // namespace qy::capture::video::mp4
