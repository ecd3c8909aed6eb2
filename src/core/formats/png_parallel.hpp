#pragma once
// A PNG encoder for large pictures that must be ready quickly (the
// clipboard): row bands are filtered and deflated on the worker pool, each
// band ending on a byte boundary so the pieces join into one zlib stream.
// Any PNG decoder reads the result; it is somewhat larger than what the
// slower single-stream encoder writes.

#include "core/basics/pixels.hpp"

#include <cstdint>
#include <vector>

namespace qy::core::export_ {

// Straight RGBA8 as a PNG (colour type 6, no interlace). `level` is zlib's
// compression level, 1 (fastest) to 9.
Result<std::vector<std::uint8_t>> encode_png_parallel(const RgbaImage& image, int level = 1);

}  // namespace qy::core::export_
