#pragma once
// Random access to the frames of an H.264 MP4 or MOV file by display index.
// The reader orders the samples by presentation time and drives one decoder,
// restarting it at the preceding sync sample only when a request cannot be
// reached by decoding forward; the last frame handed out is kept, so asking
// again costs a copy and playback in order never restarts. One reader is
// used by one thread at a time; every user opens its own.

#include "capture/video/h264.hpp"
#include "capture/video/mp4/parser.hpp"
#include "core/basics/error.hpp"
#include "core/basics/file.hpp"
#include "core/basics/pixels.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace qy::capture::video::reader {

inline constexpr std::string_view k_reader_target = "qy_capture::video::reader";

struct VideoInfo {
    std::chrono::nanoseconds duration{0};  // end_ticks / timescale
    std::uint64_t frame_count = 0;
    std::uint32_t width = 0;  // of the first decoded frame
    std::uint32_t height = 0;
    float fps = 0;  // frame_count / duration, 0 for a duration of 0
    bool has_audio = false;
};

class VideoReader {
public:
    // Opens, validates and decodes frame 0 (looking no further than the
    // first few hundred samples). Only regular files are opened, without
    // blocking. Errors: "opening {path}: …" ("not a regular file" too),
    // "parsing {path}: …", "{path} has no video track", "unsupported video
    // codec '{codec}' (only H.264 is supported)", "video track has no
    // frames", "frame 0 could not be decoded".
    static Result<VideoReader> open(const std::filesystem::path& path);

    VideoReader(VideoReader&&) noexcept = default;
    VideoReader& operator=(VideoReader&&) noexcept = default;

    // The frame at a display index (clamped to the last). Undecodable
    // samples are skipped and the frames after them stand in; after an error
    // the reader stays usable.
    Result<RgbaImage> frame(std::uint64_t index);
    // frame() for a reader of each frame once (an export): the picture is
    // handed over instead of copied and not kept for the next call.
    Result<RgbaImage> take_frame(std::uint64_t index);
    // The same frame without a copy: the reader's own, valid until the next
    // call on this reader. Reading in order this way copies no picture.
    Result<const RgbaImage*> frame_view(std::uint64_t index);

    // Replaces the decoder with a new one primed with the parameter sets,
    // to be fed from decode index `decode` whose first picture is display
    // index `display`. On failure the old state is kept.
    Result<void> restart_at(std::uint64_t decode, std::uint64_t display);

    const std::filesystem::path& path() const { return m_path; }
    int file() const { return m_file.get(); }
    const mp4::Movie& movie() const { return m_movie; }
    const VideoInfo& info() const { return m_info; }
    std::uint32_t timescale() const { return m_timescale; }
    // Presentation times by display index, in track units from the earliest.
    const std::vector<std::uint64_t>& times() const { return m_times; }
    // The end of the latest-ending sample, from the same origin as times.
    std::uint64_t end_ticks() const { return m_end_ticks; }
    // The decode index of each display index, and the inverse.
    const std::vector<std::uint32_t>& order() const { return m_order; }
    const std::vector<std::uint32_t>& rank() const { return m_rank; }

    // What decoding has cost so far, for tests and benchmarks.
    struct Stats {
        std::uint64_t restarts = 0;
        std::uint64_t samples_fed = 0;
    };
    const Stats& stats() const { return m_stats; }

private:
    VideoReader() = default;
    const mp4::Track& video() const { return *m_movie.video; }
    // frame(), giving up once `max_fed` samples were fed without the frame.
    Result<const RgbaImage*> decode_frame(std::uint64_t index, std::uint64_t max_fed);
    // The last sync point at or before display index `display`.
    std::pair<std::uint32_t, std::uint32_t> sync_point_for(std::uint64_t display) const;

    std::filesystem::path m_path;
    core::file::Fd m_file;
    mp4::Movie m_movie;
    std::uint32_t m_timescale = 1;
    std::vector<std::uint32_t> m_order;
    std::vector<std::uint32_t> m_rank;
    std::vector<std::uint64_t> m_times;
    // (decode index, display index) of every sync sample in decode order,
    // sample 0 always first.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_sync_points;
    std::uint64_t m_end_ticks = 0;
    VideoInfo m_info;

    std::deque<std::pair<std::uint64_t, RgbaImage>> m_pending;
    std::optional<std::pair<std::uint64_t, RgbaImage>> m_current;
    std::optional<std::uint64_t> m_taken;  // the frame take_frame() handed out last
    RgbaImage m_spare;  // the frame handed out before the current one, to decode into
    std::optional<H264Decoder> m_decoder;
    std::uint64_t m_next_decode = 0;
    std::uint64_t m_next_display = 0;
    bool m_skipped = false;  // a sample was skipped since the last restart
    mp4::Bytes m_sample;
    std::vector<std::uint8_t> m_annexb;
    Stats m_stats;
};

}  // namespace qy::capture::video::reader
