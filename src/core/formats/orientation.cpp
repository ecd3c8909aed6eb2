/*
 * Reads a photo's orientation value out of its metadata and rearranges pixels to match it. The
 * JPEG and WebP walkers step through their container until they reach an EXIF block, strip its
 * prefix and hand the rest to the TIFF parser, which can also be called directly on a TIFF. A
 * missing or malformed value ends in nullopt. The pixel step is separate and takes the number as a
 * plain argument.
 */
#include "core/formats/orientation.hpp"

#include "core/basics/parallel.hpp"

#include <cstring>
#include <string_view>

namespace qy::core::export_ {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Does no bounds check: the caller must have made sure that at + 1 lies inside the span. The bytes
// 01 12 read as 0x0112 in big-endian order and as 0x1201 in little-endian order.
std::uint32_t read16(Bytes b, std::size_t at, bool little) {
    return little ? b[at] | (b[at + 1] << 8) : (b[at] << 8) | b[at + 1];
}
std::uint32_t read32(Bytes b, std::size_t at, bool little) {
    return little ? read16(b, at, true) | (read16(b, at + 2, true) << 16)
                  : (read16(b, at, false) << 16) | read16(b, at + 2, false);
}

bool starts_with(Bytes b, std::string_view prefix) {
    return b.size() >= prefix.size() && std::memcmp(b.data(), prefix.data(), prefix.size()) == 0;
}

constexpr std::uint32_t k_orientation_tag = 0x0112;
constexpr std::uint32_t k_type_short = 3;

}  // namespace

std::optional<int> exif_orientation(Bytes tiff) {
    if (tiff.size() < 8) return std::nullopt;
    bool little = false;
    if (starts_with(tiff, std::string_view("II*\0", 4)))
        little = true;
    else if (!starts_with(tiff, std::string_view("MM\0*", 4)))
        return std::nullopt;
    // Offsets are 32-bit and from the file: every one is checked in 64 bits.
    const std::uint64_t ifd = read32(tiff, 4, little);
    // The 64-bit sum cannot wrap, so an offset near 2^32 fails here instead of passing as a small
    // one.
    if (ifd + 2 > tiff.size()) return std::nullopt;
    const std::uint64_t count = read16(tiff, ifd, little);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = ifd + 2 + i * 12;
        if (entry + 12 > tiff.size()) return std::nullopt;
        if (read16(tiff, entry, little) != k_orientation_tag) continue;
        if (read16(tiff, entry + 2, little) != k_type_short) return std::nullopt;
        // A 16-bit value sits in the first two bytes of the four-byte value field in either byte
        // order, so offset 8 is right for both.
        const int value = static_cast<int>(read16(tiff, entry + 8, little));
        if (value < 1 || value > 8) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<int> jpeg_orientation(Bytes jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {  // fill byte
            // Steps by one byte, not two, so the last 0xFF of a run is still there to introduce
            // the marker code.
            ++at;
            continue;
        }
        // Markers without a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan data: no more headers
        // The length counts its own two bytes but not the marker, hence the minimum of 2, a body
        // of length - 2 bytes and a step of 2 + length.
        const std::size_t length = read16(jpeg, at + 2, false);
        if (length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
        const Bytes body = jpeg.subspan(at + 4, length - 2);
        // APP1 segments with another prefix are skipped; the first one with this prefix decides
        // the result, even if that is none.
        if (marker == 0xE1 && starts_with(body, std::string_view("Exif\0\0", 6)))
            return exif_orientation(body.subspan(6));
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<int> webp_orientation(Bytes webp) {
    if (webp.size() < 12 || !starts_with(webp, "RIFF") ||
        std::memcmp(webp.data() + 8, "WEBP", 4) != 0)
        return std::nullopt;
    std::uint64_t at = 12;
    while (at + 8 <= webp.size()) {
        const std::uint64_t size = read32(webp, at + 4, true);
        if (at + 8 + size > webp.size()) return std::nullopt;
        if (std::memcmp(webp.data() + at, "EXIF", 4) == 0) {
            Bytes body = webp.subspan(at + 8, size);
            // Some writers keep the JPEG segment's "Exif" prefix.
            if (starts_with(body, std::string_view("Exif\0\0", 6))) body = body.subspan(6);
            return exif_orientation(body);
        }
        // A chunk of 5 bytes advances by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);  // chunks are padded to an even size
    }
    return std::nullopt;
}

RgbaImage apply_orientation(RgbaImage image, int orientation) {
    if (orientation < 2 || orientation > 8 || image.empty()) return image;
    const std::uint32_t w = image.width(), h = image.height();
    const bool swap = orientation >= 5;
    const std::uint32_t ow = swap ? h : w, oh = swap ? w : h;
    // The same pixel count as the decoded image, which passed the budget.
    RgbaImage out = QY_MUST(RgbaImage::create(ow, oh));
    parallel_rows(oh, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint8_t* d = out.row(y);
            for (std::uint32_t x = 0; x < ow; ++x) {
                // The stored pixel shown at (x, y).
                std::uint32_t sx = x, sy = y;
                // Maps backwards from output to source, so each output pixel is filled exactly
                // once. For a 3 × 2 image and orientation 6 the output is 2 × 3, and its top-left
                // pixel comes from (0, 1), the stored bottom-left.
                switch (orientation) {
                    case 2: sx = w - 1 - x; break;
                    case 3: sx = w - 1 - x; sy = h - 1 - y; break;
                    case 4: sy = h - 1 - y; break;
                    case 5: sx = y; sy = x; break;
                    case 6: sx = y; sy = h - 1 - x; break;
                    case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                    case 8: sx = w - 1 - y; sy = x; break;
                }
                std::memcpy(d + std::size_t{x} * 4, image.row(sy) + std::size_t{sx} * 4, 4);
            }
        }
    });
    return out;
}

}  // namespace qy::core::export_
