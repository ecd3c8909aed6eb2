#pragma once
// Camera frames as the driver hands them over, their decoding to RGBA and
// the choice of the camera mode to stream.

#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace qy::capture::video::webcam {

// The source formats a camera may stream that we can decode.
enum class PixelFormat : std::uint8_t { Mjpeg, Yuyv, Nv12, Rgb24, Bgr24 };

// The format behind a V4L2 four-character code, or nothing for the ones we
// do not take (grey, H.264, …).
std::optional<PixelFormat> pixel_format(std::uint32_t fourcc);

// One streamable mode: a format, a size and a frame rate of
// `fps_num / fps_den` frames a second.
struct CameraMode {
    std::uint32_t fourcc = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps_num = 0;
    std::uint32_t fps_den = 1;
};

// The mode to stream: among the decodable formats, the highest frame rate,
// then the largest width, then height; the first listed wins a tie. Nothing
// when no mode is decodable.
std::optional<CameraMode> choose_mode(std::span<const CameraMode> modes);

// One frame: the bytes the driver filled (its `bytesused`), and the line
// length of the (first) plane; 0 means lines without padding.
struct Frame {
    PixelFormat format = PixelFormat::Mjpeg;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    std::span<const std::uint8_t> bytes;
};

// Decodes frames to straight RGBA (opaque). Keeps its JPEG decompressor
// between frames; one decoder per thread.
class FrameDecoder {
public:
    FrameDecoder();
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Fails on a frame shorter than its size claims, a damaged or truncated
    // JPEG, or a JPEG of another size than the frame's.
    Result<core::RgbaImage> decode(const Frame& frame);
    // The same into `out`, whose pixels are reused when it has the frame's
    // size already (a camera streams at one size); after a failure `out`
    // holds no picture worth showing.
    Result<void> decode(const Frame& frame, core::RgbaImage& out);

private:
    void* m_jpeg = nullptr;  // tjhandle, created on the first MJPEG frame
};

}  // namespace qy::capture::video::webcam
