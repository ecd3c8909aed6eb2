#pragma once
// Internals of the H.264 wrapper that its tests and benchmarks reach: the
// parameter rules, the colour conversions (scalar references and the
// vector versions used), the Annex-B splitter and the sample packer.

#include "capture/video/h264.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qy::capture::video::detail {

// The parameter table for a w × h encoder at `frame_rate`, on a machine
// reporting `hardware_threads` (0 when unknown).
EncoderSettings encoder_settings(std::uint32_t width, std::uint32_t height,
                                 std::uint32_t frame_rate, unsigned hardware_threads);

// RGBA (width × height, both even) into one I420 buffer of
// width × height × 3 / 2 bytes: Y, then U, then V.
void rgba_to_i420_scalar(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                         std::uint8_t* i420);
// The same bytes, with vector instructions and on the worker pool.
void rgba_to_i420(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* i420);

// rgba_to_i420 for the row pairs whose bytes differ from `previous` (a
// frame of the same size whose conversion `i420` holds); the rest of
// `i420` is left alone. How many pairs it converted.
std::uint32_t rgba_to_i420_changed(const std::uint8_t* rgba, const std::uint8_t* previous,
                                   std::uint32_t width, std::uint32_t height, std::uint8_t* i420);

// The same from pixels in either frame order; the fourth byte is never
// read.
void to_i420(const std::uint8_t* pixels, PixelOrder order, std::uint32_t width,
             std::uint32_t height, std::uint8_t* i420);
std::uint32_t to_i420_changed(const std::uint8_t* pixels, const std::uint8_t* previous,
                              PixelOrder order, std::uint32_t width, std::uint32_t height,
                              std::uint8_t* i420);

// I420 rows [y0, y1) of `picture` into `rgba` (width × height × 4 bytes).
void i420_to_rgba_scalar(const I420Picture& picture, std::uint32_t y0, std::uint32_t y1,
                         std::uint8_t* rgba);
// The same bytes with the widest vector code the build and the processor
// have.
void i420_to_rgba_vector(const I420Picture& picture, std::uint32_t y0, std::uint32_t y1,
                         std::uint8_t* rgba);
// The vector codes it chooses from, each false (and nothing written) when
// the build or the processor lacks it.
bool i420_to_rgba_sse2(const I420Picture& picture, std::uint32_t y0, std::uint32_t y1,
                       std::uint8_t* rgba);
bool i420_to_rgba_avx2(const I420Picture& picture, std::uint32_t y0, std::uint32_t y1,
                       std::uint8_t* rgba);

// The NAL units of an Annex-B byte string, without start codes; trailing
// zero bytes are cut from every unit but the last, empty units skipped.
std::vector<std::span<const std::uint8_t>> split_nal_units(std::span<const std::uint8_t> annexb);

// The encoder's output turned into one sample: slices and SEI (and any
// other unit) length-prefixed, SPS and PPS kept in `sps`/`pps` when those
// are still empty, access unit delimiters dropped. Nothing when no slice.
std::optional<EncodedSample> pack_access_unit(std::span<const std::uint8_t> annexb,
                                              std::optional<std::vector<std::uint8_t>>& sps,
                                              std::optional<std::vector<std::uint8_t>>& pps);

// "cmInitParaError (1)", "dsBitstreamError | dsNoParamSets (20)".
std::string return_code_text(long code);
std::string decoding_state_text(long state);

}  // namespace qy::capture::video::detail

namespace qy::capture::video {

// What the library encoder itself reports of its slice threading.
struct LibraryThreading {
    int threads = 0;     // iMultipleThreadIdc
    int slice_mode = 0;  // of the first spatial layer
    unsigned slices = 0;
};

struct EncoderProbe {
    static Result<LibraryThreading> threading(const H264Encoder& encoder);
};

}  // namespace qy::capture::video
