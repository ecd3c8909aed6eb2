/*
 * Maps time ranges to byte spans of the movie file, then serves those spans in order as
 * little-endian samples. Creation does all the mapping from the chunk layout; each read consumes
 * part or all of the front span only, so a caller repeats it until it returns 0.
 */
#include "capture/video/edit/pcm_range_reader.hpp"

#include "capture/video/wav.hpp"
#include "core/basics/numeric.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace qy::capture::video::edit {

namespace {

std::uint64_t frame_at(Duration t, std::uint32_t rate) {
    // Starts and ends round down alike, so ranges that touch neither repeat nor lose a frame
    // between them.
    return saturate_floor<std::uint64_t>(t.seconds() * static_cast<double>(rate));
}

}  // namespace

PcmRangeReader PcmRangeReader::create(core::file::Fd file, const mp4::PcmLayout& layout,
                                      std::span<const TimeRange> ranges) {
    PcmRangeReader r;
    r.m_file = std::move(file);
    r.m_big_endian = layout.big_endian;
    const std::uint64_t frame_bytes = 2u * std::max<std::uint16_t>(layout.channels, 1);
    for (const TimeRange& range : ranges) {
        const std::uint64_t s = frame_at(range.start, layout.rate);
        const std::uint64_t e = frame_at(range.end, layout.rate);
        std::uint64_t g = 0;  // frames before the current chunk
        for (const mp4::PcmLayout::Chunk& chunk : layout.chunks) {
            const std::uint64_t chunk_end = g + chunk.frames;
            // Cuts the range to this chunk. With stereo chunks of 1000 and 500 frames, frames 900
            // to 1200 give 400 bytes from 3600 into the first chunk and 800 bytes from the start
            // of the second.
            const std::uint64_t lo = std::max(s, g);
            const std::uint64_t hi = std::min(e, chunk_end);
            if (lo < hi)
                r.m_spans.push_back({chunk.offset + (lo - g) * frame_bytes, (hi - lo) * frame_bytes});
            if (chunk_end >= e) break;
            g = chunk_end;
        }
    }
    return r;
}

Result<std::size_t> PcmRangeReader::read(std::span<std::uint8_t> out) {
    if (m_spans.empty()) return std::size_t{0};
    Span& front = m_spans.front();
    // Rounded down to whole 16-bit samples, so the swap below has complete pairs: a 7-byte buffer
    // takes at most 6.
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(front.remaining, out.size() & ~std::size_t{1}));
    if (n == 0) return std::size_t{0};
    std::size_t done = 0;
    while (done < n) {
        const std::uint64_t at = front.offset + done;
        // Checked before the cast, as off_t is signed.
        if (at > static_cast<std::uint64_t>(INT64_MAX)) return fail("{}", std::strerror(EINVAL));
        const ssize_t got = ::pread(m_file.get(), out.data() + done, n - done, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("{}", std::strerror(errno));
        if (got == 0) return fail("{}", wav::k_short_read);
        done += static_cast<std::size_t>(got);
    }
    // Swapped only once all n bytes are in, because a single pread may stop in the middle of a
    // sample.
    if (m_big_endian)
        for (std::size_t i = 0; i < n; i += 2) std::swap(out[i], out[i + 1]);
    if (n == front.remaining) {
        m_spans.pop_front();
    } else {
        front.offset += n;
        front.remaining -= n;
    }
    return n;
}

mp4::PcmSource PcmRangeReader::into_source() && {
    // Copies of the returned callable share this one reader, and so its position and open file.
    auto shared = std::make_shared<PcmRangeReader>(std::move(*this));
    return [shared](std::span<std::uint8_t> out) { return shared->read(out); };
}

}  // namespace qy::capture::video::edit
