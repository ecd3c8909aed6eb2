// Our own BMP and ICO codecs: 24-bit BMP out, ICO with one PNG entry out;
// device-independent bitmaps of 1 to 32 bits in, ICO entries as PNG or DIB.
// Every offset and size read from a file is checked in 64-bit arithmetic
// against the data before it is used.
//
// [SECTION] Byte helpers
// [SECTION] BMP writer
// [SECTION] DIB reader
// [SECTION] ICO

#include "core/formats/codecs.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

namespace qy::core::export_ {

// [SECTION] Byte helpers

namespace {

// Appends the low 16 bits of v, low byte first; higher bits are dropped by the casts. put32 relies
// on this to write a 32-bit value as its low half and then its high half.
void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A little-endian view over bytes it does not own, so the data must outlive it. Only has() checks
// bounds. The other accessors index straight into the span, so each call needs an earlier has()
// that covers the bytes it reads.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> d) : m_d(d) {}
    bool has(std::uint64_t at, std::uint64_t n) const {
        // The start is tested first, so the subtraction cannot wrap. Comparing n with the bytes
        // that remain avoids computing at + n, which could overflow for sizes taken from a file.
        return at <= m_d.size() && n <= m_d.size() - at;
    }
    std::uint16_t u16(std::uint64_t at) const {
        return static_cast<std::uint16_t>(m_d[at] | (m_d[at + 1] << 8));
    }
    std::uint32_t u32(std::uint64_t at) const {
        return std::uint32_t{m_d[at]} | (std::uint32_t{m_d[at + 1]} << 8) |
               (std::uint32_t{m_d[at + 2]} << 16) | (std::uint32_t{m_d[at + 3]} << 24);
    }
    std::int32_t i32(std::uint64_t at) const { return static_cast<std::int32_t>(u32(at)); }
    const std::uint8_t* at(std::uint64_t pos) const { return m_d.data() + pos; }
    std::uint64_t size() const { return m_d.size(); }

private:
    std::span<const std::uint8_t> m_d;
};

}  // namespace

// [SECTION] BMP writer

Result<Bytes> encode_bmp(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
    // Width and height are signed 32-bit fields in the header. The limit also keeps row * height
    // below from overflowing 64 bits, so the check on the total can be relied on.
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return fail("image too large for BMP");
    // Rows are padded to a multiple of four bytes. A width of 5 gives 15 bytes of colour and (15 +
    // 3) / 4 * 4 = 16 bytes a row.
    const std::uint64_t row = (std::uint64_t{width} * 3 + 3) / 4 * 4;
    const std::uint64_t pixels = row * height;
    // 54 is the 14-byte file header plus the 40-byte info header, and so also the pixel offset
    // written below. The file size field has 32 bits, hence the limit on the total.
    const std::uint64_t total = 54 + pixels;
    if (total > 0xFFFFFFFF) return fail("image too large for BMP");
    Bytes b;
    b.reserve(static_cast<std::size_t>(total));
    b.push_back('B');
    b.push_back('M');
    put32(b, static_cast<std::uint32_t>(total));
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, width);
    put32(b, height);  // positive: rows bottom-up
    put16(b, 1);
    put16(b, 24);
    put32(b, 0);  // no compression
    put32(b, static_cast<std::uint32_t>(pixels));
    put32(b, 0);  // no resolution
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    // Growing to the full size fills the new bytes with zero, so the loop writes only colour and
    // the row padding stays zero.
    b.resize(static_cast<std::size_t>(total));
    for (std::uint32_t y = 0; y < height; ++y) {
        // File row y comes from source row height - 1 - y, because a positive height means that
        // the bottom row is stored first. The source rows are tightly packed, with no padding of
        // their own.
        const std::uint8_t* src = rgb + std::size_t{height - 1 - y} * width * 3;
        std::uint8_t* dst = b.data() + 54 + y * row;
        for (std::uint32_t x = 0; x < width; ++x) {
            // The source is red, green, blue and the file wants blue, green, red, so the outer two
            // bytes swap places.
            dst[x * 3 + 0] = src[x * 3 + 2];
            dst[x * 3 + 1] = src[x * 3 + 1];
            dst[x * 3 + 2] = src[x * 3 + 0];
        }
    }
    return b;
}

// [SECTION] DIB reader

namespace {

// One colour channel of a 16, 24 or 32-bit pixel, described by its bit mask. The default, a zero
// mask, stands for a channel that the bitmap does not have.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;  // mask >> shift

    static Channel of(std::uint32_t mask) {
        Channel c;
        c.mask = mask;
        // A zero mask returns early with max still 0; get() tests the mask before it divides by
        // max.
        if (mask == 0) return c;
        c.shift = std::countr_zero(mask);
        c.max = mask >> c.shift;
        return c;
    }
    std::uint8_t get(std::uint32_t v) const {
        if (mask == 0) return 0;
        const std::uint64_t raw = (v & mask) >> shift;
        // Scales the field to 0..255 with rounding. For mask 0x7C00 the shift is 10 and max is 31,
        // so a raw 16 gives (16 * 255 + 15) / 31 = 132 and a raw 31 gives 255. The product needs
        // 64 bits because a mask may be up to 32 bits wide.
        return static_cast<std::uint8_t>((raw * 255 + max / 2) / max);
    }
};

// Decodes a bitmap whose info header starts at `header`. For a BMP file the
// pixels start at `pixels_at`; in an icon they follow the palette, the
// header's height counts the colour and AND-mask bitmaps together, and the
// AND mask gives transparency.
Result<RgbaImage> decode_dib(const Reader& r, std::uint64_t header,
                             std::optional<std::uint64_t> pixels_at, bool icon) {
    if (!r.has(header, 4)) return fail("truncated bitmap header");
    const std::uint32_t hsize = r.u32(header);
    std::int64_t width = 0, height = 0;
    std::uint32_t bpp = 0, compression = 0, colors_used = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    bool have_masks = false;
    std::uint32_t palette_entry = 4;
    // The 12-byte header has unsigned 16-bit dimensions, no compression field and palette entries
    // of three bytes instead of four. Its height cannot be negative, so such a bitmap is always
    // bottom-up.
    if (hsize == 12) {
        if (!r.has(header, 12)) return fail("truncated bitmap header");
        width = r.u16(header + 4);
        height = r.u16(header + 6);
        bpp = r.u16(header + 10);
        palette_entry = 3;
    } else if (hsize >= 40 && hsize <= 1024) {
        if (!r.has(header, hsize)) return fail("truncated bitmap header");
        width = r.i32(header + 4);
        height = r.i32(header + 8);
        bpp = r.u16(header + 14);
        compression = r.u32(header + 16);
        colors_used = r.u32(header + 32);
        if (hsize >= 52) {
            masks[0] = r.u32(header + 40), masks[1] = r.u32(header + 44),
            masks[2] = r.u32(header + 48);
            if (hsize >= 56) masks[3] = r.u32(header + 52);
        }
    } else {
        return fail("unsupported bitmap header size {}", hsize);
    }
    std::uint64_t pos = header + hsize;
    if (compression == 3 || compression == 6) {  // BI_BITFIELDS, BI_ALPHABITFIELDS
        // After a 40-byte header the masks are separate data, so pos moves past them to reach the
        // palette or pixels. Headers of 52 bytes or more contain the masks, which were read above.
        if (hsize == 40) {
            const std::uint32_t n = compression == 6 ? 4 : 3;
            if (!r.has(pos, n * 4)) return fail("truncated bitmap masks");
            for (std::uint32_t i = 0; i < n; ++i) masks[i] = r.u32(pos + i * 4);
            pos += n * 4;
        }
        have_masks = true;
    } else if (compression != 0) {
        return fail("unsupported BMP compression {}", compression);
    }
    if (width <= 0) return fail("bad bitmap width {}", width);
    const bool top_down = height < 0;
    // The height is held in 64 bits, so negating even the lowest 32-bit value cannot overflow.
    if (top_down) height = -height;
    if (icon) {
        if (top_down) return fail("bad icon bitmap height");
        // A 32 × 32 icon announces a height of 64. A height of 0 or 1 becomes 0 here and is
        // refused by the size check that follows.
        height /= 2;
    }
    QY_TRY(
        check_decoded_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)));
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);

    std::vector<std::array<std::uint8_t, 3>> palette;  // r, g, b
    if (bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8) {
        const std::uint32_t max_colors = 1u << bpp;
        // Zero means a full palette. At 4 bits a pixel max_colors is 16, so an announced 20 is cut
        // to 16; the four extra entries matter only when the pixels directly follow the palette.
        const std::uint32_t n = colors_used == 0 ? max_colors : std::min(colors_used, max_colors);
        if (!r.has(pos, std::uint64_t{n} * palette_entry)) return fail("truncated bitmap palette");
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* p = r.at(pos + std::uint64_t{i} * palette_entry);
            // Entries are stored blue, green, red and kept as red, green, blue. A fourth byte,
            // where there is one, is ignored.
            palette.push_back({p[2], p[1], p[0]});
        }
        pos += std::uint64_t{n} * palette_entry;
        // Any further entries the header announces are skipped.
        if (colors_used > n && !pixels_at) pos += std::uint64_t{colors_used - n} * palette_entry;
    } else if (bpp == 16) {
        // Without masks 16-bit pixels hold five bits a channel, and the top bit is unused.
        if (!have_masks) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F, masks[3] = 0;
    } else if (bpp == 24 || bpp == 32) {
        if (!have_masks) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0;
        if (bpp == 32 && icon && !have_masks) masks[3] = 0xFF000000;
    } else {
        return fail("unsupported bitmap depth {}", bpp);
    }
    if (!have_masks && bpp == 32 && !icon) masks[3] = 0;  // plain 32-bit BMP: padding byte
    if (have_masks && (bpp != 16 && bpp != 32)) return fail("bit masks need 16 or 32 bits a pixel");

    // Rows are padded to 32 bits. At 1 bit a pixel a width of 33 gives (33 + 31) / 32 * 4 = 8
    // bytes.
    const std::uint64_t stride = (std::uint64_t{w} * bpp + 31) / 32 * 4;
    const std::uint64_t start = pixels_at.value_or(pos);
    // This one check covers every row pointer that the pixel loop takes from the reader.
    if (!r.has(start, stride * h)) return fail("truncated bitmap pixels");
    const Channel ch[4] = {Channel::of(masks[0]), Channel::of(masks[1]), Channel::of(masks[2]),
                           Channel::of(masks[3])};

    RgbaImage image = QY_TRY(RgbaImage::create(w, h));
    bool any_alpha = false;
    for (std::uint32_t row = 0; row < h; ++row) {
        const std::uint32_t y = top_down ? row : h - 1 - row;
        const std::uint8_t* src = r.at(start + row * stride);
        std::uint8_t* dst = image.row(y);
        for (std::uint32_t x = 0; x < w; ++x, dst += 4) {
            if (!palette.empty() || bpp <= 8) {
                const std::uint64_t bit = std::uint64_t{x} * bpp;
                const std::uint32_t byte = src[bit / 8];
                // The leftmost pixel sits in the highest bits of a byte. At 4 bits a pixel, x = 2
                // starts at bit 8 and shifts src[1] by 4, while x = 3 starts at bit 12 and shifts
                // it by 0.
                const std::uint32_t idx = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // A short palette can leave indexes without an entry. Such a pixel keeps the
                // colour that the new image started with and is still made opaque.
                if (idx < palette.size()) {
                    dst[0] = palette[idx][0], dst[1] = palette[idx][1], dst[2] = palette[idx][2];
                }
                dst[3] = 255;
                continue;
            }
            std::uint32_t v = 0;
            if (bpp == 16) v = src[x * 2] | (std::uint32_t{src[x * 2 + 1]} << 8);
            if (bpp == 24)
                v = src[x * 3] | (std::uint32_t{src[x * 3 + 1]} << 8) |
                    (std::uint32_t{src[x * 3 + 2]} << 16);
            if (bpp == 32)
                v = src[x * 4] | (std::uint32_t{src[x * 4 + 1]} << 8) |
                    (std::uint32_t{src[x * 4 + 2]} << 16) | (std::uint32_t{src[x * 4 + 3]} << 24);
            dst[0] = ch[0].get(v), dst[1] = ch[1].get(v), dst[2] = ch[2].get(v);
            // No alpha mask means opaque. Channel::get would return 0 for it and make the whole
            // picture transparent.
            dst[3] = ch[3].mask ? ch[3].get(v) : 255;
            if (dst[3] != 0) any_alpha = true;
        }
    }
    // Icons of 32 bits whose alpha is all zero rely on the AND mask instead.
    const bool use_and_mask = icon && (bpp != 32 || !any_alpha);
    // The alpha is made opaque first, because the AND mask below can only clear pixels.
    if (icon && bpp == 32 && !any_alpha)
        for (std::size_t i = 3; i < image.bytes().size(); i += 4) image.data()[i] = 255;
    if (use_and_mask) {
        const std::uint64_t mask_stride = (std::uint64_t{w} + 31) / 32 * 4;
        const std::uint64_t mask_at = start + stride * h;
        // The mask counts as optional: when the data ends before it, the picture keeps the alpha
        // it has.
        if (r.has(mask_at, mask_stride * h)) {
            for (std::uint32_t row = 0; row < h; ++row) {
                const std::uint8_t* m = r.at(mask_at + row * mask_stride);
                // Mask rows are bottom-up like the colour rows, as top-down icons were refused
                // earlier. In each byte the highest bit is the leftmost pixel, and a set bit makes
                // that pixel transparent.
                std::uint8_t* dst = image.row(h - 1 - row);
                for (std::uint32_t x = 0; x < w; ++x)
                    if ((m[x / 8] >> (7 - x % 8)) & 1) dst[x * 4 + 3] = 0;
            }
        }
    }
    return image;
}

}  // namespace

Result<RgbaImage> decode_bmp(std::span<const std::uint8_t> data) {
    const Reader r(data);
    // 18 bytes cover the 14-byte file header, with the pixel offset at byte 10, and the size field
    // that opens the info header.
    if (!r.has(0, 18) || data[0] != 'B' || data[1] != 'M') return fail("not a BMP file");
    return decode_dib(r, 14, r.u32(10), false);
}

// [SECTION] ICO

Result<Bytes> encode_ico(const RgbaImage& image) {
    // The directory has one byte for each side, with 0 standing for 256, so nothing larger can be
    // described.
    if (image.width() > 256 || image.height() > 256 || image.empty())
        return fail("icon images are 1 to 256 pixels on a side");
    const Bytes png = QY_TRY(encode_png(image));
    Bytes b;
    b.reserve(22 + png.size());
    put16(b, 0);
    put16(b, 1);                                                   // icon
    put16(b, 1);                                                   // one entry
    b.push_back(static_cast<std::uint8_t>(image.width() & 0xFF));  // 256 is written as 0
    b.push_back(static_cast<std::uint8_t>(image.height() & 0xFF));
    b.push_back(0);  // no palette
    b.push_back(0);
    put16(b, 1);   // planes
    put16(b, 32);  // bits a pixel
    put32(b, static_cast<std::uint32_t>(png.size()));
    // The PNG starts right after the 6-byte file header and the single 16-byte directory entry.
    put32(b, 22);
    b.insert(b.end(), png.begin(), png.end());
    return b;
}

// Walks the directory for the entry with the largest area, taking the higher bit depth on a tie,
// and decodes only that one. Its first bytes, not the directory, decide between PNG and DIB.
Result<RgbaImage> decode_ico(std::span<const std::uint8_t> data) {
    const Reader r(data);
    if (!r.has(0, 6) || r.u16(0) != 0 || (r.u16(2) != 1 && r.u16(2) != 2))
        return fail("not an ICO file");
    const std::uint32_t count = r.u16(4);
    if (count == 0) return fail("icon file has no images");
    if (!r.has(6, std::uint64_t{count} * 16)) return fail("truncated icon directory");
    std::optional<std::uint32_t> best;
    std::uint64_t best_area = 0;
    std::uint32_t best_bits = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t e = 6 + std::uint64_t{i} * 16;
        const std::uint32_t w = data[e] == 0 ? 256 : data[e];
        const std::uint32_t h = data[e + 1] == 0 ? 256 : data[e + 1];
        const std::uint32_t bits = r.u16(e + 6);
        const std::uint32_t size = r.u32(e + 8), offset = r.u32(e + 12);
        if (!r.has(offset, size) || size == 0) continue;  // entries outside the file are skipped
        const std::uint64_t area = std::uint64_t{w} * h;
        // Of a 32 × 32 entry at 8 bits and another at 32 bits the second wins; entries equal in
        // both keep the earlier one.
        if (!best || area > best_area || (area == best_area && bits > best_bits))
            best = i, best_area = area, best_bits = bits;
    }
    if (!best) return fail("icon entries lie outside the file");
    const std::uint64_t e = 6 + std::uint64_t{*best} * 16;
    const std::uint32_t size = r.u32(e + 8), offset = r.u32(e + 12);
    // The loop accepted this entry only after checking its offset and size, so the subspan stays
    // inside the data.
    const auto payload = data.subspan(offset, size);
    static constexpr std::uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (payload.size() >= 8 && std::memcmp(payload.data(), png_sig, 8) == 0)
        return decode_png(payload);
    // The reader sees only this entry's payload, so offsets start at 0 and a damaged header cannot
    // pull in bytes of a neighbouring entry.
    return decode_dib(Reader(payload), 0, std::nullopt, true);
}

}  // namespace qy::core::export_
