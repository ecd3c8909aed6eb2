#include "core/formats/png_parallel.hpp"

#include "core/basics/parallel.hpp"

#include <tbb/enumerable_thread_specific.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

namespace qy::core::export_ {

namespace {

using Bytes = std::vector<std::uint8_t>;

// About this many raw bytes per band: large enough that deflate finds its
// matches, small enough to keep every worker busy on a 4K picture.
constexpr std::size_t k_band_bytes = std::size_t{1} << 20;

void put_u32(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(Bytes& out, std::string_view type, const std::uint8_t* data, std::size_t size) {
    put_u32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    if (size) out.insert(out.end(), data, data + size);
    const auto crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

// |v| of each filtered byte read as signed, summed over [from, n).
std::uint64_t cost_tail(const std::uint8_t* filtered, std::size_t from, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = from; i < n; ++i) {
        const auto v = static_cast<std::int8_t>(filtered[i]);
        sum += static_cast<std::uint64_t>(v < 0 ? -v : v);
    }
    return sum;
}

#if defined(__SSE2__)
// |v| of sixteen signed bytes, as unsigned bytes: the smaller of v and −v.
inline __m128i abs_bytes(__m128i v) {
    return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
}
#endif

// One row with the cheaper of the Sub and Up filters (Sub alone for the
// first row), filter byte first. Both are made and costed in one pass,
// sixteen bytes at a time where the build has SSE2.
void filter_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
                std::uint8_t* out, std::uint8_t* scratch) {
    out[0] = 1;  // Sub
    std::uint8_t* sub = out + 1;
    const std::size_t head = std::min<std::size_t>(4, n);
    for (std::size_t i = 0; i < head; ++i) {
        sub[i] = row[i];
        if (above) scratch[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    }
    std::uint64_t sub_cost = cost_tail(sub, 0, head);
    std::uint64_t up_cost = above ? cost_tail(scratch, 0, head) : 0;
    std::size_t i = head;
#if defined(__SSE2__)
    __m128i sub_sum = _mm_setzero_si128(), up_sum = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - 4));
        const __m128i s = _mm_sub_epi8(here, left);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sub + i), s);
        sub_sum = _mm_add_epi64(sub_sum, _mm_sad_epu8(abs_bytes(s), zero));
        if (above) {
            const __m128i up = _mm_sub_epi8(
                here, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + i), up);
            up_sum = _mm_add_epi64(up_sum, _mm_sad_epu8(abs_bytes(up), zero));
        }
    }
    auto lanes = [](__m128i v) {
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v)) +
               static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
    };
    sub_cost += lanes(sub_sum);
    up_cost += lanes(up_sum);
#endif
    const std::size_t vector_end = i;
    for (; i < n; ++i) {
        sub[i] = static_cast<std::uint8_t>(row[i] - row[i - 4]);
        if (above) scratch[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    }
    sub_cost += cost_tail(sub, vector_end, n);
    if (!above) return;
    up_cost += cost_tail(scratch, vector_end, n);
    if (up_cost < sub_cost) {
        out[0] = 2;  // Up
        std::memcpy(sub, scratch, n);
    }
}

struct Band {
    Bytes chunk;  // the whole IDAT chunk: length, type, deflate data, CRC
    std::uint32_t adler = 1;
    std::size_t raw_size = 0;
    bool failed = false;
};

// Buffers a worker keeps between bands and between pictures: fresh ones
// would cost a zero fill and a page fault per page, more than the
// filtering itself.
struct Scratch {
    std::unique_ptr<std::uint8_t[]> raw, row, out;
    std::size_t raw_size = 0, row_size = 0, out_size = 0;

    static std::uint8_t* ensure(std::unique_ptr<std::uint8_t[]>& buffer, std::size_t& have,
                                std::size_t need) {
        if (have < need) {
            buffer.reset(new std::uint8_t[need]);  // left uninitialised on purpose
            have = need;
        }
        return buffer.get();
    }
};

tbb::enumerable_thread_specific<Scratch>& scratch_pool() {
    static tbb::enumerable_thread_specific<Scratch> pool;
    return pool;
}

void encode_band(const RgbaImage& image, std::uint32_t y0, std::uint32_t y1, bool last, int level,
                 Band& band) {
    const std::size_t n = image.stride();
    Scratch& buffers = scratch_pool().local();
    const std::size_t raw_size = (n + 1) * (y1 - y0);
    std::uint8_t* raw = Scratch::ensure(buffers.raw, buffers.raw_size, raw_size);
    std::uint8_t* scratch = Scratch::ensure(buffers.row, buffers.row_size, n);
    for (std::uint32_t y = y0; y < y1; ++y)
        filter_row(image.row(y), y > 0 ? image.row(y - 1) : nullptr, n,
                   raw + (n + 1) * (y - y0), scratch);
    band.raw_size = raw_size;
    band.adler = static_cast<std::uint32_t>(adler32(1, raw, static_cast<uInt>(raw_size)));

    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        band.failed = true;
        return;
    }
    const std::size_t capacity = 8 + deflateBound(&z, static_cast<uLong>(raw_size)) + 16 + 4;
    std::uint8_t* p = Scratch::ensure(buffers.out, buffers.out_size, capacity);
    z.next_in = raw;
    z.avail_in = static_cast<uInt>(raw_size);
    z.next_out = p + 8;
    z.avail_out = static_cast<uInt>(capacity - 8 - 4);
    // A sync flush ends the band on a byte boundary with the stream still
    // open, so the next band's blocks follow it directly.
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const std::size_t size = capacity - 8 - 4 - z.avail_out;
    deflateEnd(&z);
    if (rc != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) {
        band.failed = true;
        return;
    }
    const auto be32 = [](std::uint8_t* at, std::uint32_t v) {
        at[0] = static_cast<std::uint8_t>(v >> 24);
        at[1] = static_cast<std::uint8_t>(v >> 16);
        at[2] = static_cast<std::uint8_t>(v >> 8);
        at[3] = static_cast<std::uint8_t>(v);
    };
    be32(p, static_cast<std::uint32_t>(size));
    std::memcpy(p + 4, "IDAT", 4);
    const auto crc = crc32(0, p + 4, static_cast<uInt>(size + 4));
    be32(p + 8 + size, static_cast<std::uint32_t>(crc));
    band.chunk.assign(p, p + 8 + size + 4);
}

}  // namespace

Result<Bytes> encode_png_parallel(const RgbaImage& image, int level) {
    if (image.empty()) return fail("image has no pixels");
    const std::size_t stride = image.stride();
    if (stride + 1 > (std::size_t{1} << 30)) return fail("image too wide for PNG");
    const auto rows_per_band =
        static_cast<std::uint32_t>(std::max<std::size_t>(1, k_band_bytes / (stride + 1)));
    const std::uint32_t band_count = (image.height() + rows_per_band - 1) / rows_per_band;
    std::vector<Band> bands(band_count);
    tbb::parallel_for(std::uint32_t{0}, band_count, [&](std::uint32_t b) {
        const std::uint32_t y0 = b * rows_per_band;
        const std::uint32_t y1 = std::min(image.height(), y0 + rows_per_band);
        encode_band(image, y0, y1, b + 1 == band_count, level, bands[b]);
    });

    std::size_t total = 8 + 25 + 14 + 16 + 12;
    std::uint32_t adler = 1;
    for (const Band& band : bands) {
        if (band.failed) return fail("PNG compression failed");
        total += band.chunk.size();
        adler = static_cast<std::uint32_t>(
            adler32_combine(adler, band.adler, static_cast<z_off_t>(band.raw_size)));
    }

    Bytes out;
    out.reserve(total);
    static constexpr std::array<std::uint8_t, 8> k_signature = {0x89, 'P', 'N', 'G',
                                                                0x0D, 0x0A, 0x1A, 0x0A};
    out.insert(out.end(), k_signature.begin(), k_signature.end());
    Bytes ihdr;
    put_u32(ihdr, image.width());
    put_u32(ihdr, image.height());
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
    // The zlib header (deflate, 32 KB window, no dictionary) and, after the
    // bands, the checksum of all filtered bytes travel in IDATs of their own.
    static constexpr std::array<std::uint8_t, 2> k_zlib_header = {0x78, 0x01};
    put_chunk(out, "IDAT", k_zlib_header.data(), k_zlib_header.size());
    for (const Band& band : bands) out.insert(out.end(), band.chunk.begin(), band.chunk.end());
    Bytes trailer;
    put_u32(trailer, adler);
    put_chunk(out, "IDAT", trailer.data(), trailer.size());
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace qy::core::export_
