#pragma once
// Reading the movie header of MP4 and QuickTime MOV files, ours and other
// programs': the first usable video and sound track with their sample tables
// expanded into per-sample records at absolute file positions. Only the moov
// box is read; sample bytes are read on demand with `read_at`. Files come
// from anywhere, so every count in them is checked against its box and the
// file length before anything is allocated for it.

#include "capture/video/mp4/layout.hpp"
#include "core/basics/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qy::capture::video::mp4 {

// Largest moov box read into memory, header included.
inline constexpr std::uint64_t k_max_moov = 0x20000000;
// Most samples (or PCM chunks) one track may expand to.
inline constexpr std::uint64_t k_max_samples = 50'000'000;

struct Sample {
    std::uint64_t offset = 0;  // absolute file position
    std::uint64_t dts = 0;     // decode time in track units, the first sample at 0
    std::int64_t cts_offset = 0;  // presentation time = dts + cts_offset
    std::uint32_t size = 0;
    std::uint32_t duration = 0;  // decode delta in track units
    bool sync = false;           // decoding can start here
};

struct AvcConfig {
    std::vector<Bytes> sps;
    std::vector<Bytes> pps;
    std::uint8_t nal_length_size = 4;  // 1 to 4
};

// Interleaved 16-bit PCM stored in chunks of whole frames.
struct PcmLayout {
    struct Chunk {
        std::uint64_t offset = 0;  // absolute file position
        std::uint32_t frames = 0;
    };
    std::vector<Chunk> chunks;
    std::uint32_t rate = 0;  // Hz
    std::uint16_t channels = 0;
    bool big_endian = false;  // "twos" (true) or "sowt"
};

struct Track {
    Bytes sample_entry;            // the first stsd entry, header included
    std::vector<Sample> samples;   // decode order; empty for PCM
    std::optional<AvcConfig> avc;  // from a video entry's avcC
    std::optional<PcmLayout> pcm;  // "sowt" and "twos" sound tracks
    std::string handler;           // "vide" or "soun"
    std::uint32_t timescale = 1;   // at least 1
    std::string codec;             // the sample entry's four type bytes
    std::uint32_t width = 0;       // from a video entry of at least 86 bytes
    std::uint32_t height = 0;
};

struct Movie {
    std::optional<Track> video;
    std::optional<Track> audio;
};

// Parses the file open at `fd` (read by position; its offset is not used).
// Fails for the whole file with "not an MP4/MOV file (no moov box)",
// "invalid MP4 box size", "moov box too large", "failed to fill whole
// buffer" or an I/O error; a track that cannot be read is skipped (logged at
// debug level) and a movie without usable tracks is no error.
Result<Movie> parse_movie(int fd);

// Makes `buffer` exactly the `length` bytes at `offset`. A range past the end
// of the file fails with "reading sample data: failed to fill whole buffer"
// before the buffer grows.
Result<void> read_at(int fd, std::uint64_t offset, std::size_t length, Bytes& buffer);

}  // namespace qy::capture::video::mp4
