// Reads arbitrary bytes as an ONNX model's header: the reader never reads
// past the input, and whatever it accepts it reads the same way twice.

#include "ocr/onnx_header.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto a = qy::ocr::read_onnx_header(bytes);
    auto b = qy::ocr::read_onnx_header(bytes);
    if (a.has_value() != b.has_value()) std::abort();
    if (a && (a->input_shape != b->input_shape || a->metadata != b->metadata)) std::abort();
    return 0;
}
