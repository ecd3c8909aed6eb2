#pragma once
// The scrolling capture's worker: it moves the pointer into the region,
// scrolls the window under it with simulated wheel steps, grabs and stitches
// every new frame, adapts its step to the measured scroll distance, and
// leaves one answer: the saved page, Cancelled after Stop, or an error.

#include "app/capture/helper/helper.hpp"
#include "capture/stitch.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qy::app::capture_ui::helper {

// The window and the worker share these three; each lock is held only to
// store or take one value.
struct ScrollShared {
    std::atomic<bool> stop{false};
    std::mutex preview_mutex;
    std::optional<core::RgbaImage> preview;
    std::mutex response_mutex;
    std::optional<HelperResponse> response;
};

// What the worker drives, replaceable by fakes.
class ScrollTarget {
public:
    virtual ~ScrollTarget() = default;
    // A frame that held still for a moment (grab_stable with 180 ms).
    virtual Result<core::RgbaImage> grab() = 0;
    // Wheel steps: positive towards the end of the content.
    virtual Result<void> scroll(std::int32_t steps) = 0;
    virtual void sleep(std::chrono::milliseconds d) = 0;
    // The region's picture as save_result writes it.
    virtual HelperResponse save(const core::RgbaImage& image) = 0;
};

inline constexpr std::uint32_t k_scroll_limit = 30'000;

// The loop over a prepared target (pointer already in the region).
HelperResponse scroll_and_stitch(ScrollTarget& target, bool horizontal, ScrollShared& shared);

// The whole worker over the screen and XTest input: prepares, runs the loop
// and stores the answer in the shared slot.
void run_scrolling_worker(const std::string& output, const core::IRect& region, bool horizontal,
                          std::shared_ptr<ScrollShared> shared);

}  // namespace qy::app::capture_ui::helper
