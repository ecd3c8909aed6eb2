/*
 * Fills a strip of small pictures from a video while the GUI goes on drawing. Filmstrip::start
 * launches fill_filmstrip on a detached thread, which decodes, scales and stores one picture at a
 * time, and take() moves out what has arrived so far. The two sides meet only in the slots, whose
 * images are touched under the mutex.
 */
#include "app/video/filmstrip.hpp"

#include "capture/video/reader/video_reader.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/resample.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

namespace qy::app::video_tab {

std::uint64_t filmstrip_frame(std::size_t i, std::uint64_t frame_count) {
    const std::uint64_t c = std::max<std::uint64_t>(frame_count, 1);
    // The half step aims at the middle of a slot: of 100 frames, slot 0 gives 2.08 and so frame 2,
    // slot 12 gives 52.08 and so frame 52.
    const double at = (static_cast<double>(i) + 0.5) / static_cast<double>(k_filmstrip_slots) *
                      static_cast<double>(c);
    return std::min(saturate_cast<std::uint64_t>(at), c - 1);
}

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height) {
    // The product is taken in 64 bits so that a huge width cannot wrap; 1920 × 1080 gives 128 ×
    // 72.
    const std::uint64_t w = std::uint64_t{width} * k_thumb_height / std::max<std::uint32_t>(height, 1);
    return {static_cast<std::uint32_t>(std::clamp<std::uint64_t>(w, 1, UINT32_MAX)), k_thumb_height};
}

Result<core::RgbaImage> filmstrip_thumbnail(const core::RgbaImage& frame) {
    const auto [w, h] = thumbnail_size(frame.width(), frame.height());
    return core::resample::resize(frame, w, h, core::resample::Filter::Area);
}

void fill_filmstrip(const std::filesystem::path& path, std::uint64_t frame_count,
                    FilmstripSlots& slots, const Wake& wake) {
    auto reader = qy::capture::video::reader::VideoReader::open(path);
    if (!reader) return;
    for (std::size_t i = 0; i < k_filmstrip_slots; ++i) {
        auto frame = reader->frame(filmstrip_frame(i, frame_count));
        // A frame that fails leaves its slot empty and the later ones are still tried.
        if (!frame) continue;
        auto thumb = filmstrip_thumbnail(*frame);
        if (!thumb) continue;
        {
            // Only the store is locked, and wake runs after the release, so take() never waits for
            // decoding.
            std::lock_guard lock(slots.mutex);
            slots.images[i] = std::move(*thumb);
        }
        if (wake) wake();
    }
}

Filmstrip Filmstrip::start(const std::filesystem::path& path, std::uint64_t frame_count, Wake wake) {
    Filmstrip strip;
    strip.slots = std::make_shared<FilmstripSlots>();
    try {
        std::thread([path, frame_count, slots = strip.slots, wake = std::move(wake)] {
            fill_filmstrip(path, frame_count, *slots, wake);
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the strip stays empty, as for a video that cannot be read.
    }
    return strip;
}

std::vector<std::pair<std::size_t, core::RgbaImage>> Filmstrip::take() {
    std::vector<std::pair<std::size_t, core::RgbaImage>> out;
    if (!slots) return out;
    std::lock_guard lock(slots->mutex);
    for (std::size_t i = 0; i < k_filmstrip_slots; ++i) {
        if (!slots->images[i]) continue;
        out.emplace_back(i, std::move(*slots->images[i]));
        // A moved-from optional still counts as filled; without the reset the next take() would
        // return this position again.
        slots->images[i].reset();
    }
    return out;
}

}  // namespace qy::app::video_tab
