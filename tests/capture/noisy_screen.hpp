#pragma once
// A fake screen of moving noise for real recordings: the capture thread
// grabs it through a real RegionGrabber, and every frame differs from the
// one before, so each encodes large and fills a disk fast.

#include "capture/video/recorder/pipeline.hpp"
#include "fake_backend.hpp"

#include <memory>
#include <random>
#include <vector>

namespace qy::capture::video::recorder::test {

inline constexpr std::uint32_t k_width = 320, k_height = 240;

// Eight frames of noise, cycled: every frame differs from the one before,
// so each encodes large.
inline const std::vector<core::RgbaImage>& noise() {
    static const std::vector<core::RgbaImage> frames = [] {
        std::vector<core::RgbaImage> out;
        std::mt19937 random(7);
        for (int i = 0; i < 8; ++i) {
            core::RgbaImage img = QY_MUST(core::RgbaImage::create(k_width, k_height));
            for (std::uint32_t y = 0; y < k_height; ++y)
                for (std::uint32_t x = 0; x < k_width; ++x)
                    img.set_pixel(x, y, core::Rgba8{static_cast<std::uint8_t>(random()),
                                                    static_cast<std::uint8_t>(random()),
                                                    static_cast<std::uint8_t>(random()), 255});
            out.push_back(std::move(img));
        }
        return out;
    }();
    return frames;
}

// One monitor showing moving noise, grabbed through a real RegionGrabber.
inline PipelineEnv noisy_screen() {
    (void)noise();  // made before the capture thread needs it
    PipelineEnv env;
    env.capture.open_grabber = [](const core::IRect& r) {
        auto backend = std::make_unique<capture::test::FakeBackend>();
        backend->monitors = {{.width = k_width, .height = k_height}};
        auto calls = std::make_shared<std::size_t>(0);
        backend->full = [calls](const capture::test::FakeMonitor&) -> Result<core::RgbaImage> {
            return noise()[(*calls)++ % noise().size()];
        };
        return screen::RegionGrabber::create(r, std::move(backend), screen::FastPath::Off);
    };
    return env;
}

}  // namespace qy::capture::video::recorder::test
