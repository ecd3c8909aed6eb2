// A movie sample of arbitrary bytes on its way to the picture: the rewrite
// from length-prefixed NAL units (the first byte picks the length size,
// 1 to 4) and the decoder, fed both the rewrite and the raw bytes. Errors
// must be the documented ones and pictures whole, input after input.

#include "capture/video/h264.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace qy::capture::video;

// SPS, PPS and IDR slice of a 16 × 16 frame from our own encoder.
constexpr std::uint8_t k_good_frame[] = {
    0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x0D, 0x8C, 0x8D, 0x4E, 0x4D, 0x41, 0x81, 0x81, 0x81,
    0xE1, 0x10, 0x8D, 0x40, 0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x3C, 0x80, 0x00, 0x00, 0x00, 0x01,
    0x65, 0xB8, 0x00, 0x04, 0x00, 0x00, 0x09, 0xFB, 0x90, 0x8B, 0xC4, 0x20, 0x82, 0x03, 0xE0, 0x77,
    0x00, 0x01, 0x04, 0x75, 0x27, 0xA9, 0xE7, 0x00, 0x07, 0x88, 0xC4, 0x56, 0x0E, 0xB5, 0x6A, 0x5C,
    0x30, 0xBF, 0xC9, 0x13, 0x95, 0x27, 0xA9, 0xE4, 0xC8, 0x43, 0x8D, 0x47, 0x41, 0x61, 0x3D, 0x81,
    0xD0, 0x58, 0x00, 0x59, 0x40, 0xF1, 0x03, 0xEA, 0x4D, 0x69, 0xC3, 0x21, 0xFE, 0xEF, 0x1D, 0x05,
    0x94, 0x5A, 0x91, 0x68, 0x2C, 0x12, 0xD8, 0x60, 0x00, 0x50, 0x1E, 0x25, 0xFB, 0x7C, 0x1C, 0x9F,
    0x28, 0x17, 0x90, 0xC4, 0x09, 0xF6, 0x29, 0x84, 0xF6, 0x20,
};

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

void check_picture(const RgbaImage& image) {
    if (image.empty() || image.bytes().size() != std::size_t{image.width()} * image.height() * 4)
        std::abort();
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < image.bytes().size(); i += 4093) sink = sink ^ image.data()[i];
}

// Decodes one unit; true when a picture came out.
bool decode(H264Decoder& decoder, const std::vector<std::uint8_t>& unit) {
    auto picture = decoder.decode(unit);
    if (!picture) {
        if (!starts_with(picture.error().to_string(), "H.264 decoding failed: ")) std::abort();
        return false;
    }
    if (!*picture) return false;
    check_picture(**picture);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint32_t length_size = (data[0] & 3) + 1;
    const std::vector<std::uint8_t> sample(data + 1, data + size);

    std::vector<std::uint8_t> annexb;
    const auto rewritten = avcc_to_annexb(sample, length_size, annexb);
    if (!rewritten && !starts_with(rewritten.error().to_string(), "corrupt H.264 sample (NAL length "))
        std::abort();
    // Only a sample shorter than one length appends nothing.
    if (rewritten && sample.size() >= length_size && annexb.size() < 4) std::abort();

    // Starting a decoder costs tens of milliseconds under the sanitizers:
    // one serves every input, brought back in step after each by two good
    // frames and a flush. OpenH264's recovery from garbage depends on what
    // came before, so a decoder that still gives no picture is replaced
    // rather than judged.
    static auto decoder = H264Decoder::create();
    if (!decoder) std::abort();
    decode(*decoder, annexb);
    decode(*decoder, sample);

    const std::vector<std::uint8_t> good(std::begin(k_good_frame), std::end(k_good_frame));
    bool picture = decode(*decoder, good);
    picture = decode(*decoder, good) || picture;
    auto rest = decoder->flush();
    if (!rest && !starts_with(rest.error().to_string(), "H.264 flush failed: ")) std::abort();
    if (rest) {
        for (const RgbaImage& image : *rest) check_picture(image);
        picture = picture || !rest->empty();
    }
    if (!picture) decoder = H264Decoder::create();
    return 0;
}
