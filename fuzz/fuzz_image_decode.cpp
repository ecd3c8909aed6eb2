// Every image decoder over the same bytes: none may crash, read out of
// bounds or allocate past the pixel budget, whatever the file claims.

#include "core/export/open.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using qy::core::export_::ImageCodec;
    const std::span<const std::uint8_t> bytes(data, size);
    for (ImageCodec codec : {ImageCodec::Png, ImageCodec::Jpeg, ImageCodec::Gif, ImageCodec::Webp,
                             ImageCodec::Tiff, ImageCodec::Bmp, ImageCodec::Ico}) {
        auto image = qy::core::export_::decode_image(bytes, codec);
        if (image) {
            // Touch the pixels so a wrongly sized buffer shows up.
            volatile std::uint8_t sink = 0;
            for (std::size_t i = 0; i < image->bytes().size(); i += 4093)
                sink = sink ^ image->data()[i];
        }
    }
    return 0;
}
