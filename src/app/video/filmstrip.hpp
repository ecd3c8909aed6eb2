#pragma once
// The row of 24 thumbnails drawn along a video's timeline. A detached worker
// opens the video a second time, decodes 24 evenly spaced frames in order
// and hands each thumbnail (72 pixels high) over a locked list of slots,
// which the view empties into textures; the strip fills in from the left
// while the video stays playable. The worker keeps its own reference to the
// slots, so it may finish after the document is gone.

#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qy::app::video_tab {

// Asks the GUI for a new frame; callable from any thread, and doing nothing
// once the window is gone.
using Wake = std::function<void()>;

inline constexpr std::size_t k_filmstrip_slots = 24;
inline constexpr std::uint32_t k_thumb_height = 72;

// The frame shown at position i: the middle of the i-th twenty-fourth of
// max(frame_count, 1) frames.
std::uint64_t filmstrip_frame(std::size_t i, std::uint64_t frame_count);
// A thumbnail's size for a w × h frame: 72 high, max(1, w·72 / max(h, 1))
// wide.
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height);
// The frame reduced to that size by area averaging (a frame without pixels
// gives a transparent one). Fails only past the pixel budget.
Result<core::RgbaImage> filmstrip_thumbnail(const core::RgbaImage& frame);

// What the worker fills and the view empties.
struct FilmstripSlots {
    std::mutex mutex;
    std::array<std::optional<core::RgbaImage>, k_filmstrip_slots> images;
};

// The worker's whole run on the calling thread: opens the video, stores the
// thumbnail of each position that decodes (waking the GUI after each) and
// ends; a video that cannot be opened leaves every slot empty.
void fill_filmstrip(const std::filesystem::path& path, std::uint64_t frame_count,
                    FilmstripSlots& slots, const Wake& wake);

class Filmstrip {
public:
    // Starts the worker; when no thread can be started the strip stays empty.
    static Filmstrip start(const std::filesystem::path& path, std::uint64_t frame_count, Wake wake);

    // The thumbnails stored since the last call, by position; their slots
    // are empty again.
    std::vector<std::pair<std::size_t, core::RgbaImage>> take();

    std::shared_ptr<FilmstripSlots> slots;
    // The names of the textures the view made of the thumbnails, by position.
    std::array<std::optional<std::string>, k_filmstrip_slots> textures;
};

}  // namespace qy::app::video_tab
