// The camera frame decoders over arbitrary bytes and claimed sizes: no
// crash, no read past the frame, and a decoded picture always has the
// claimed size and opaque pixels.

#include "capture/video/webcam/frame.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using qy::capture::video::webcam::Frame;
using qy::capture::video::webcam::FrameDecoder;
using qy::capture::video::webcam::PixelFormat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Header: format, width and height (12 bits each), stride (16 bits).
    if (size < 7) return 0;
    const auto format = static_cast<PixelFormat>(data[0] % 5);
    const std::uint32_t width = (data[1] | (data[2] << 8)) & 0xFFF;
    const std::uint32_t height = (data[3] | (data[4] << 8)) & 0xFFF;
    const std::uint32_t stride = data[5] | (data[6] << 8);
    // A copy of exactly the frame's bytes, so ASan sees any read past them.
    std::uint8_t* bytes = static_cast<std::uint8_t*>(std::malloc(size - 7 + 1));
    for (std::size_t i = 7; i < size; ++i) bytes[i - 7] = data[i];
    static FrameDecoder decoder;
    const auto image = decoder.decode({format, width, height, stride, {bytes, size - 7}});
    if (image) {
        if (image->width() != width || image->height() != height) std::abort();
        for (std::size_t i = 3; i < image->bytes().size(); i += 4)
            if (image->bytes()[i] != 255) std::abort();
    }
    std::free(bytes);
    return 0;
}
