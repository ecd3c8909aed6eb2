#pragma once
// Chosen time ranges of a movie's 16-bit PCM audio track, read straight from
// the movie file span by span, as the movie writer's PCM source. Big-endian
// ("twos") samples come out little-endian.

#include "capture/video/edit/ranges.hpp"
#include "capture/video/mp4/parser.hpp"
#include "capture/video/mp4/writer.hpp"
#include "core/basics/error.hpp"
#include "core/basics/file.hpp"

#include <cstdint>
#include <deque>
#include <span>

namespace qy::capture::video::edit {

class PcmRangeReader {
public:
    struct Span {
        std::uint64_t offset = 0;
        std::uint64_t remaining = 0;  // bytes
        bool operator==(const Span&) const = default;
    };

    // Takes the open movie file and the layout of its PCM track; reads
    // nothing yet. Ranges are read in the order given (overlapping ones
    // twice).
    static PcmRangeReader create(core::file::Fd file, const mp4::PcmLayout& layout,
                                 std::span<const TimeRange> ranges);

    // Fills an even number of bytes of `out` from the front span; 0 when no
    // span is left or `out` holds less than one sample. A file that ends
    // inside a span gives "failed to fill whole buffer".
    Result<std::size_t> read(std::span<std::uint8_t> out);

    const std::deque<Span>& spans() const { return m_spans; }

    // The reader as the source `Mp4Writer::add_pcm_audio` consumes.
    mp4::PcmSource into_source() &&;

private:
    PcmRangeReader() = default;

    std::deque<Span> m_spans;
    core::file::Fd m_file;
    bool m_big_endian = false;
};

}  // namespace qy::capture::video::edit
