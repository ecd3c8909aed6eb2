#pragma once
// H.264 over OpenH264 for the video code: H264Encoder turns RGBA frames into
// length-prefixed access units (the form MP4 samples take) and keeps the
// first SPS and PPS for the movie writer; H264Decoder turns Annex-B access
// units back into RGBA. Colours are BT.601 limited range both ways, with
// exact integer (to I420) and float (from I420) formulas.

#include "capture/screen_frame.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qy::capture::video {

using core::RgbaImage;

inline constexpr std::string_view k_h264_target = "qy_capture::video::h264";

// What an encoder derives from its size and requested frame rate.
struct EncoderSettings {
    std::uint32_t frame_rate = 1;    // 1 for 0, at most 120
    std::uint64_t pixels = 0;
    bool large = false;              // more than 2,400,000 pixels
    std::uint32_t bitrate = 0;       // bit/s
    std::uint32_t intra_period = 0;  // frames between IDR frames
    bool screen_content = true;      // usage type 1 (0 for large frames)
    // Multi-slice threads, switched on once after the first frame.
    bool threads_after_first_frame = false;
    std::uint16_t thread_count = 1;
};

// One access unit: each NAL unit as a 4-byte big-endian length and its bytes.
struct EncodedSample {
    std::vector<std::uint8_t> bytes;
    bool key = false;  // holds an IDR slice
};

class H264Encoder {
public:
    // Fails with "encoder dimensions must be even and non-zero (WxH)" or
    // "cannot create H.264 encoder: …". The library encoder is initialised
    // by the first frame.
    static Result<H264Encoder> create(std::uint32_t width, std::uint32_t height,
                                      std::uint32_t frame_rate);

    H264Encoder(H264Encoder&&) noexcept;
    H264Encoder& operator=(H264Encoder&&) noexcept;
    ~H264Encoder();

    // Encodes one frame of any size (fitted to the encoder's first) at
    // `timestamp_ms` (below 2^63). Nothing when the library made no picture.
    // An error ("H.264 encoding failed: …") loses the frame only.
    Result<std::optional<EncodedSample>> encode(const RgbaImage& frame, std::uint64_t timestamp_ms);
    // The same for a stream of frames: a frame of the encoder's size is
    // kept until the next, and of the next only the row pairs whose pixels
    // differ from it are converted (an unchanged screen costs a compare).
    // `frame` comes back holding the frame kept before (empty at first), to
    // reuse its buffer; a frame of another size is encoded as by encode().
    Result<std::optional<EncodedSample>> encode_keeping(RgbaImage& frame,
                                                        std::uint64_t timestamp_ms);
    // The same for grabbed frames, read in their own byte order where they
    // lie (a lent frame stays held until the next one comes). A frame of
    // another size is converted to RGBA and encoded as by encode().
    Result<std::optional<EncodedSample>> encode_keeping(ScreenFrame& frame,
                                                        std::uint64_t timestamp_ms);
    // Row pairs encode_keeping converted last time (all for a first frame).
    std::uint32_t last_changed_pairs() const { return m_last_changed_pairs; }

    // Makes the next encoded frame an IDR frame.
    void force_intra_frame();

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    // The first SPS and PPS the library produced, without start code.
    const std::optional<std::vector<std::uint8_t>>& sps() const { return m_sps; }
    const std::optional<std::vector<std::uint8_t>>& pps() const { return m_pps; }
    const EncoderSettings& settings() const { return m_settings; }

    struct Library;

private:
    H264Encoder() = default;
    Result<void> initialise();
    void enable_threads();
    Result<std::optional<EncodedSample>> encode_planes(std::uint64_t timestamp_ms);

    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    EncoderSettings m_settings;
    std::vector<std::uint8_t> m_i420;
    ScreenFrame m_kept;  // what m_i420 holds the conversion of, when set
    std::uint32_t m_last_changed_pairs = 0;
    std::unique_ptr<Library> m_library;
    std::optional<std::vector<std::uint8_t>> m_sps;
    std::optional<std::vector<std::uint8_t>> m_pps;
    bool m_threads_pending = false;

    friend struct EncoderProbe;
};

class H264Decoder {
public:
    // Fails with "cannot create H.264 decoder: …".
    static Result<H264Decoder> create();

    H264Decoder(H264Decoder&&) noexcept;
    H264Decoder& operator=(H264Decoder&&) noexcept;
    ~H264Decoder();

    // Feeds one Annex-B access unit; the picture it completes, if any. An
    // error ("H.264 decoding failed: …") loses this unit only.
    Result<std::optional<RgbaImage>> decode(std::span<const std::uint8_t> access_unit);
    // The same, converting into `reuse` when it has the picture's size: a
    // reader that hands back the frame it is done with allocates nothing.
    Result<std::optional<RgbaImage>> decode(std::span<const std::uint8_t> access_unit,
                                            RgbaImage&& reuse);

    // The pictures the library still holds back (B-frame reordering), in
    // output order; "H.264 flush failed: …" on a library failure.
    Result<std::vector<RgbaImage>> flush();

    struct Library;

private:
    H264Decoder() = default;

    std::unique_ptr<Library> m_library;
};

// A frame brought to an exact size: the caller's own frame when it already
// had that size (no copy), else a new image. Borrows the caller's frame.
class FittedFrame {
public:
    explicit FittedFrame(const RgbaImage& same) : m_source(&same) {}
    explicit FittedFrame(RgbaImage&& copy) : m_owned(std::move(copy)) {}

    const RgbaImage& image() const { return m_owned ? *m_owned : *m_source; }
    bool is_copy() const { return m_owned.has_value(); }

private:
    const RgbaImage* m_source = nullptr;
    std::optional<RgbaImage> m_owned;
};

// Shrinks a larger frame bilinearly keeping its aspect, then pads a smaller
// one to width × height by repeating its last column and row (never black).
Result<FittedFrame> fit_frame(const RgbaImage& frame, std::uint32_t width, std::uint32_t height);

// Appends the Annex-B form (00 00 00 01 before each NAL unit) of one sample
// whose NAL units carry `length_size`-byte (1–4) big-endian lengths. A length
// past the end fails with "corrupt H.264 sample (NAL length L exceeds
// sample)", keeping what was appended before; a short tail is ignored.
Result<void> avcc_to_annexb(std::span<const std::uint8_t> sample, std::uint32_t length_size,
                            std::vector<std::uint8_t>& out);

// One decoded I420 picture as the library hands it out.
struct I420Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    std::size_t y_stride = 0;
    std::size_t uv_stride = 0;  // shared by U and V
};

// BT.601 limited range to opaque RGBA; fails with "decoder returned an empty
// picture" or "bad decoded frame".
Result<RgbaImage> to_rgba(const I420Picture& picture);
// The same, written into `reuse` when it already has the picture's size
// (no allocation, no clearing), else into a new image.
Result<RgbaImage> to_rgba(const I420Picture& picture, RgbaImage&& reuse);

}  // namespace qy::capture::video
