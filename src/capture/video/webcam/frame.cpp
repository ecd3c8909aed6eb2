/*
 * Turns one camera frame into opaque RGBA and ranks the modes a camera offers.
 * FrameDecoder::decode branches on the pixel format: for raw formats the line length and byte
 * count are checked first, then the output image is sized, and only then are its rows converted in
 * parallel. MJPEG instead goes through a TurboJPEG handle that the decoder keeps between calls.
 * choose_mode filters with pixel_format, the same table that yields the formats decode handles, so
 * a chosen mode can also be decoded.
 */
#include "capture/video/webcam/frame.hpp"

#include "core/basics/parallel.hpp"

#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <algorithm>
#include <tuple>

namespace qy::capture::video::webcam {
namespace {

using core::RgbaImage;

std::uint8_t clip(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// ITU-R BT.601, limited range (Y 16..235, Cb/Cr 16..240), 8-bit fixed point.
void yuv_to_rgba(int y, int u, int v, std::uint8_t* out) {
    // The factors are scaled by 256, and the 128 is half a unit, so the shift by 8 rounds. Black
    // (y 16, u and v 128) gives 128 >> 8 = 0; white (y 235) gives 298 * 219 + 128 = 65390, and
    // 65390 >> 8 = 255. Values outside the limited range, or strong chroma, can leave 0..255,
    // hence the clip.
    const int c = 298 * (y - 16) + 128;
    const int d = u - 128, e = v - 128;
    out[0] = clip((c + 409 * e) >> 8);
    out[1] = clip((c - 100 * d - 208 * e) >> 8);
    out[2] = clip((c + 516 * d) >> 8);
    out[3] = 255;
}

// The line length to use, or nothing when the stride is shorter than a line
// or the bytes do not hold `lines` of them (the last one may be unpadded).
std::optional<std::uint64_t> checked_stride(const Frame& f, std::uint64_t line, std::uint64_t lines) {
    const std::uint64_t stride = f.stride ? f.stride : line;
    // Zero lines must be refused before the next check, where the unsigned `lines - 1` would wrap.
    if (stride < line || lines == 0) return std::nullopt;
    // With a line of 1280 bytes, a stride of 1344 and 480 lines, the least accepted size is 1344 *
    // 479 + 1280 = 645056 bytes, not the full 645120.
    if (f.bytes.size() < stride * (lines - 1) + line) return std::nullopt;
    return stride;
}

// Gives `out` the frame's size, keeping its pixels when it has it already.
Result<void> fit(RgbaImage& out, std::uint32_t width, std::uint32_t height) {
    // A reused image still holds the previous picture, so each decoder has to write every pixel,
    // alpha included.
    if (out.width() != width || out.height() != height || out.empty())
        out = QY_TRY(RgbaImage::create(width, height));
    return ok();
}

Error short_frame(const Frame& f) {
    return error("camera frame of {} bytes is too short for {}x{}", f.bytes.size(), f.width, f.height);
}

Result<void> decode_yuyv(const Frame& f, RgbaImage& out) {
    // Two pixels share four bytes, so an odd width still occupies a whole pair: width 5 needs (5 +
    // 1) * 2 = 12 bytes a line.
    const auto stride = checked_stride(f, std::uint64_t{f.width + (f.width & 1)} * 2, f.height);
    if (!stride) return Failure{short_frame(f)};
    QY_TRY(fit(out, f.width, f.height));
    core::parallel_rows(f.height, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* in = f.bytes.data() + y * *stride;
            std::uint8_t* px = out.row(y);
            // The four bytes are Y0, U, Y1, V; both pixels of the pair take the same U and V.
            for (std::uint32_t x = 0; x < f.width; x += 2, in += 4, px += 8) {
                yuv_to_rgba(in[0], in[1], in[3], px);
                // On an odd width the last pair holds one real pixel, and writing the second would
                // run past the end of the row.
                if (x + 1 < f.width) yuv_to_rgba(in[2], in[1], in[3], px + 4);
            }
        }
    });
    return ok();
}

Result<void> decode_nv12(const Frame& f, RgbaImage& out) {
    // The chroma plane follows the luma plane with the same line length.
    const std::uint64_t line = f.width + (f.width & 1);
    // Chroma has half the lines, rounded up: height 5 has 3 chroma lines, so the size check covers
    // 8 lines.
    const std::uint64_t chroma_lines = (std::uint64_t{f.height} + 1) / 2;
    const auto stride = checked_stride(f, line, std::uint64_t{f.height} + chroma_lines);
    if (!stride) return Failure{short_frame(f)};
    QY_TRY(fit(out, f.width, f.height));
    const std::uint8_t* chroma = f.bytes.data() + *stride * f.height;
    core::parallel_rows(f.height, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* luma = f.bytes.data() + y * *stride;
            const std::uint8_t* uv = chroma + (y / 2) * *stride;
            std::uint8_t* px = out.row(y);
            for (std::uint32_t x = 0; x < f.width; ++x, px += 4)
                yuv_to_rgba(luma[x], uv[x & ~1u], uv[(x & ~1u) + 1], px);
        }
    });
    return ok();
}

enum class ChannelOrder : std::uint8_t { Rgb, Bgr };

Result<void> decode_packed(const Frame& f, RgbaImage& out, ChannelOrder order) {
    const auto stride = checked_stride(f, std::uint64_t{f.width} * 3, f.height);
    if (!stride) return Failure{short_frame(f)};
    QY_TRY(fit(out, f.width, f.height));
    const bool bgr = order == ChannelOrder::Bgr;
    // Only red and blue trade places between the two orders; green is byte 1 in both.
    const int r = bgr ? 2 : 0, b = bgr ? 0 : 2;
    core::parallel_rows(f.height, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* in = f.bytes.data() + y * *stride;
            std::uint8_t* px = out.row(y);
            for (std::uint32_t x = 0; x < f.width; ++x, in += 3, px += 4) {
                px[0] = in[r];
                px[1] = in[1];
                px[2] = in[b];
                px[3] = 255;
            }
        }
    });
    return ok();
}

// A null handle asks TurboJPEG for its last global error, which is how a failed tjInitDecompress
// is reported.
std::string tj_message(tjhandle h) {
    const char* m = tjGetErrorStr2(h);
    return m ? m : "JPEG error";
}

}  // namespace

// A code added here becomes selectable by choose_mode at once, so it also needs a branch in
// FrameDecoder::decode.
std::optional<PixelFormat> pixel_format(std::uint32_t fourcc) {
    switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG: return PixelFormat::Mjpeg;
    case V4L2_PIX_FMT_YUYV: return PixelFormat::Yuyv;
    case V4L2_PIX_FMT_NV12: return PixelFormat::Nv12;
    case V4L2_PIX_FMT_RGB24: return PixelFormat::Rgb24;
    case V4L2_PIX_FMT_BGR24: return PixelFormat::Bgr24;
    default: return std::nullopt;
    }
}

std::optional<CameraMode> choose_mode(std::span<const CameraMode> modes) {
    std::optional<CameraMode> best;
    // Frame rates compare as fractions, cross-multiplied in 64 bits.
    auto key = [](const CameraMode& m, const CameraMode& other) {
        // Each rate is multiplied by the other's denominator, which puts both on one scale:
        // 30000/1001 against 30/1 compares 30000 * 1 with 30 * 1001 = 30030, so 30/1 wins.
        return std::tuple{std::uint64_t{m.fps_num} * other.fps_den, m.width, m.height};
    };
    for (const CameraMode& m : modes) {
        // A zero denominator has to be dropped before the comparison, because it would turn the
        // other mode's product into 0.
        if (!pixel_format(m.fourcc) || m.width == 0 || m.height == 0 || m.fps_den == 0) continue;
        if (!best || key(m, *best) > key(*best, m)) best = m;
    }
    return best;
}

FrameDecoder::FrameDecoder() = default;

FrameDecoder::~FrameDecoder() {
    if (m_jpeg) tjDestroy(static_cast<tjhandle>(m_jpeg));
}

Result<RgbaImage> FrameDecoder::decode(const Frame& frame) {
    RgbaImage out;
    QY_TRY(decode(frame, out));
    return out;
}

Result<void> FrameDecoder::decode(const Frame& frame, RgbaImage& out) {
    if (frame.width == 0 || frame.height == 0) return fail("camera frame has no pixels");
    switch (frame.format) {
    case PixelFormat::Yuyv: return decode_yuyv(frame, out);
    case PixelFormat::Nv12: return decode_nv12(frame, out);
    case PixelFormat::Rgb24:
        return decode_packed(frame, out, ChannelOrder::Rgb);
    case PixelFormat::Bgr24:
        return decode_packed(frame, out, ChannelOrder::Bgr);
    case PixelFormat::Mjpeg: break;
    }
    // After a failed creation the handle stays null, so the next MJPEG frame tries again.
    if (!m_jpeg) m_jpeg = tjInitDecompress();
    if (!m_jpeg) return fail("{}", tj_message(nullptr));
    const auto tj = static_cast<tjhandle>(m_jpeg);
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj, frame.bytes.data(), frame.bytes.size(), &w, &h, &subsamp,
                            &colorspace) != 0)
        return fail("{}", tj_message(tj));
    // A picture of another size than the stream's is damage; refusing it
    // also bounds what a corrupt header can make us allocate.
    if (std::int64_t{w} != frame.width || std::int64_t{h} != frame.height)
        return fail("camera JPEG of {}x{} in a {}x{} stream", w, h, frame.width, frame.height);
    // The image must have its final size before decompression, which writes straight into it; the
    // pitch of 0 passed below means rows of w * 4 bytes without padding.
    QY_TRY(fit(out, frame.width, frame.height));
    // Warnings count too: a truncated frame would show a grey lower part.
    if (tjDecompress2(tj, frame.bytes.data(), frame.bytes.size(), out.data(), w, 0, h, TJPF_RGBA,
                      TJFLAG_STOPONWARNING) != 0)
        return fail("{}", tj_message(tj));
    return ok();
}

}  // namespace qy::capture::video::webcam
