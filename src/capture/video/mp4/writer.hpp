#pragma once
// Mp4Writer streams encoded samples into a hidden payload file beside the
// output, holding only a small record per sample, and builds the movie
// header at the end: `write_file` copies the payload behind ftyp and moov
// into a new file (any number of times), `finish_in_place` turns the payload
// file itself into the movie without a copy. The payload is reached through
// the folder it was made in (a descriptor), wherever that folder's name
// points later, and holds a lock while its writer lives, so a sweep can tell
// a live payload from one a killed process left.

#include "capture/video/mp4/layout.hpp"
#include "core/basics/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

namespace qy::capture::video::mp4 {

// Raw interleaved 16-bit little-endian PCM: fills the span, returns the
// bytes read (0 at the end).
using PcmSource = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;

inline constexpr std::size_t k_payload_buffer = 1 << 20;
inline constexpr std::uint64_t k_reserved_bytes = 48;

class Mp4Writer {
public:
    // Creates ".{name}.{nanos hex}.qypart" in the output's folder. The
    // picture size may stay 0 until the first frame sets it.
    static Result<Mp4Writer> create(const std::filesystem::path& output, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t timescale);

    Mp4Writer(Mp4Writer&& other) noexcept;
    Mp4Writer& operator=(Mp4Writer&& other) noexcept;
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;
    // Removes the payload unless a failed in-place finish kept it.
    ~Mp4Writer();

    void set_picture_size(std::uint32_t width, std::uint32_t height) {
        m_width = width;
        m_height = height;
    }

    void set_parameter_sets(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps);
    Result<void> write_video_sample(std::span<const std::uint8_t> bytes, std::uint32_t duration,
                                    bool keyframe);

    void set_passthrough_audio(std::uint32_t timescale, Bytes sample_entry);
    Result<void> write_passthrough_audio_sample(std::span<const std::uint8_t> bytes,
                                                std::uint32_t duration);
    // Reads `source` to its end in half-second chunks; the source is
    // destroyed when this returns.
    Result<void> add_pcm_audio(std::uint32_t sample_rate, std::uint16_t channels, PcmSource source);
    void clear_audio();

    // A complete movie of everything written so far, replacing `output` in
    // one step; the writer stays usable.
    Result<void> write_file(const std::filesystem::path& output, Flavour flavour);
    // Completes the payload file as the movie and renames it onto `output`.
    // When the disk is full the samples that never reached it, and as many
    // of the last ones as the index needs room for, are left out. A payload
    // that could not become a movie is removed ("the recording was lost");
    // one completed but not renamed is kept and named in the error.
    Result<void> finish_in_place(const std::filesystem::path& output, Flavour flavour) &&;

    // Whether the payload still has its name in its folder: false once the
    // folder (or the file) was deleted, when only a copy can save it.
    bool payload_linked() const;

    const std::filesystem::path& payload_path() const { return m_payload_path; }
    const SampleList& samples() const { return m_samples; }
    const std::optional<AudioTrack>& audio() const { return m_audio; }
    std::uint64_t payload_len() const { return m_payload_len; }
    std::uint64_t creation_time() const { return m_creation_time; }
    // Ticks per second of the video track.
    std::uint32_t timescale() const { return m_timescale; }

    void set_offset_limits(OffsetLimits limits) { m_limits = limits; }

private:
    Mp4Writer() = default;
    Result<void> append(std::span<const std::uint8_t> bytes);
    Result<void> flush();
    MovieParts parts() const;
    Result<void> finish(const std::filesystem::path& output, Flavour flavour);
    void close_and_discard() noexcept;
    Result<void> make_room_for(std::uint64_t moov_bytes);
    void drop_samples_from(std::size_t first);

    std::filesystem::path m_payload_path;  // as shown; the file is reached by m_dir_fd
    std::string m_payload_name;
    int m_dir_fd = -1;  // the folder the payload was made in
    std::uint64_t m_dev = 0, m_ino = 0;  // the payload file's identity
    Bytes m_sps;
    Bytes m_pps;
    SampleList m_samples;
    int m_fd = -1;  // the open payload, -1 once finished
    Bytes m_buffer;
    std::uint64_t m_written = 0;  // bytes of the payload file on disk
    std::optional<AudioTrack> m_audio;
    std::uint64_t m_payload_len = 0;
    std::uint64_t m_creation_time = 0;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_timescale = 1;
    bool m_keep_payload = false;
    OffsetLimits m_limits;
};

}  // namespace qy::capture::video::mp4
