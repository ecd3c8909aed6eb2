// The movie parser over arbitrary bytes (held in a memory file, read as any
// movie is), then the video reader over the first frames of what it found.
// Nothing may crash, errors must be the documented ones, no record may point
// outside the file, and parsing may allocate nothing out of proportion to
// the input, whatever its counts claim.

#include "allocation_limit.hpp"
#include "capture/video/mp4/parser.hpp"
#include "capture/video/reader/video_reader.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace qy::capture::video;

bool known_failure(const std::string& message) {
    for (std::string_view known : {"not an MP4/MOV file (no moov box)", "invalid MP4 box size",
                                   "moov box too large", "failed to fill whole buffer"})
        if (message == known) return true;
    return false;
}

void check_track(const mp4::Track& track, std::uint64_t size) {
    if (track.timescale == 0 || track.codec.size() != 4 || track.sample_entry.size() < 8) std::abort();
    if (track.samples.size() > mp4::k_max_samples) std::abort();
    std::uint64_t dts = 0;
    for (const mp4::Sample& s : track.samples) {
        if (s.size > size || s.offset > size - s.size || s.dts != dts) std::abort();
        dts += s.duration;
    }
    if (track.avc && (track.avc->nal_length_size < 1 || track.avc->nal_length_size > 4)) std::abort();
    if (track.pcm) {
        if (!track.samples.empty() || track.pcm->channels == 0) std::abort();
        for (const auto& c : track.pcm->chunks) {
            const std::uint64_t bytes = std::uint64_t{c.frames} * 2 * track.pcm->channels;
            if (bytes > size || c.offset > size - bytes) std::abort();
        }
    }
}

// An input ending in "QYHOLE" and a 32-bit big-endian count of KiB is a
// sparse file: the bytes before the trailer, then a hole up to that length
// (at most 256 MiB), as a file made with truncate(1) would be.
constexpr std::string_view k_hole_tag = "QYHOLE";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("fuzz_mp4_parse", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
    std::uint64_t length = size;
    if (size >= 10 && std::string_view(reinterpret_cast<const char*>(data + size - 10), 6) == k_hole_tag) {
        const std::uint8_t* k = data + size - 4;
        const std::uint64_t kib = std::uint64_t{k[0]} << 24 | std::uint64_t{k[1]} << 16 | std::uint64_t{k[2]} << 8 | k[3];
        size -= 10;
        length = std::max<std::uint64_t>(size, std::min<std::uint64_t>(kib, 256 * 1024) * 1024);
    }
    for (std::size_t at = 0; at < size;) {
        const ssize_t n = pwrite(fd, data + at, size - at, static_cast<off_t>(at));
        if (n <= 0) std::abort();
        at += static_cast<std::size_t>(n);
    }
    if (ftruncate(fd, static_cast<off_t>(length)) != 0) std::abort();

    // Records cost 40 bytes for every 1 to 4 bytes of table; the moov is read
    // whole once, and may run into the hole. Beyond that a hole adds
    // nothing: the records follow the bytes that are really there.
    auto movie = [&] {
        const qy::fuzz::AllocationLimit limit(64 * size + 65536 + (length - size));
        return mp4::parse_movie(fd);
    }();
    if (!movie) {
        if (!known_failure(movie.error().to_string())) std::abort();
        return 0;
    }
    if (movie->video) check_track(*movie->video, length);
    if (movie->audio) check_track(*movie->audio, length);
    if (!movie->video || movie->video->samples.empty() || !movie->video->avc) return 0;

    auto reader = reader::VideoReader::open("/proc/self/fd/" + std::to_string(fd));
    if (!reader) return 0;
    if (reader->info().frame_count != movie->video->samples.size()) std::abort();
    if (reader->times().size() != reader->info().frame_count) std::abort();
    for (std::uint64_t i = 0; i < 8; ++i) {
        auto frame = reader->frame(i);
        if (frame && frame->bytes().size() != std::size_t{frame->width()} * frame->height() * 4) std::abort();
    }
    return 0;
}
