#pragma once
// EncodeSink joins a frame encoder to a movie writer: it takes RGBA frames
// with their durations and writes each encoded sample once its duration is
// final, one picture late. Frames the encoder skips lengthen the sample shown
// before them (or the first one, when nothing was shown yet).

#include "capture/video/h264.hpp"
#include "capture/video/mp4/writer.hpp"
#include "core/basics/error.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace qy::capture::video::edit {

// What the sink needs of an encoder; H264Encoder in the program.
class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;
    // The access unit for `frame` at `timestamp_ms`, or none (no picture).
    virtual Result<std::optional<EncodedSample>> encode(const RgbaImage& frame,
                                                        std::uint64_t timestamp_ms) = 0;
    virtual void force_intra_frame() = 0;
    virtual const std::optional<std::vector<std::uint8_t>>& sps() const = 0;
    virtual const std::optional<std::vector<std::uint8_t>>& pps() const = 0;
};

// An H264Encoder of that size and rate behind the interface.
Result<std::unique_ptr<FrameEncoder>> create_h264_encoder(std::uint32_t width,
                                                          std::uint32_t height,
                                                          std::uint32_t frame_rate);

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const FrameSize&) const = default;
};

// The size an edited movie of a `width` × `height` picture is encoded at:
// scaled down (never up) to fit 3840 × 2160 in either orientation, then
// made even and at least 16 × 16.
FrameSize encoded_size(std::uint32_t width, std::uint32_t height);

class EncodeSink {
public:
    // An H.264 encoder and a writer for `output`; the first error is returned.
    static Result<EncodeSink> create(const std::filesystem::path& output, std::uint32_t width,
                                     std::uint32_t height, std::uint32_t frame_rate,
                                     std::uint32_t timescale);
    // The same over a given encoder.
    static Result<EncodeSink> create(std::unique_ptr<FrameEncoder> encoder,
                                     const std::filesystem::path& output, std::uint32_t width,
                                     std::uint32_t height, std::uint32_t timescale);

    // Encodes `frame`, shown for `duration` track units; `force_key` asks for
    // an IDR picture. Errors of the encoder and the writer are returned.
    Result<void> push(const RgbaImage& frame, std::uint64_t duration, bool force_key);

    // Writes a sample encoded elsewhere (of this stream), shown for
    // `duration` track units, as push() writes the encoder's.
    Result<void> push_encoded(EncodedSample sample, std::uint64_t duration);
    // The sample the last push() produced; none when the encoder made no
    // picture of that frame.
    const EncodedSample* produced() const { return m_produced ? &*m_pending : nullptr; }
    const FrameEncoder& encoder() const { return *m_encoder; }

    // Writes the pending sample and hands back the writer (which refuses to
    // write a movie when no sample was ever produced).
    Result<mp4::Mp4Writer> finish() &&;

    const mp4::Mp4Writer& writer() const { return m_writer; }

private:
    EncodeSink(std::unique_ptr<FrameEncoder> encoder, mp4::Mp4Writer writer)
        : m_encoder(std::move(encoder)), m_writer(std::move(writer)) {}
    Result<void> write_pending();

    std::unique_ptr<FrameEncoder> m_encoder;
    mp4::Mp4Writer m_writer;
    std::optional<EncodedSample> m_pending;
    std::uint64_t m_pending_duration = 0;
    std::uint64_t m_lead = 0;
    std::uint64_t m_next_timestamp = 0;  // milliseconds
    std::uint32_t m_timescale = 1;
    bool m_have_parameter_sets = false;
    bool m_produced = false;
};

}  // namespace qy::capture::video::edit
