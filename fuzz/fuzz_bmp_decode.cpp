// Our BMP reader over arbitrary bytes: no crash, no read past the data, no
// allocation past the pixel budget, and a decoded image of the size it says.

#include "core/formats/codecs.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = qy::core::export_::decode_bmp({data, size});
    if (image) {
        if (image->bytes().size() != std::size_t{image->width()} * image->height() * 4)
            std::abort();
        volatile std::uint8_t sink = 0;
        for (std::size_t i = 0; i < image->bytes().size(); i += 4093)
            sink = sink ^ image->data()[i];
    }
    return 0;
}
