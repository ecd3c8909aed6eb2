#pragma once
// A few pixel buffers a stream of same-sized grabs takes turns with. A fresh
// image per grab costs its page faults and clearing every frame (33 MB at
// 3840 × 2160); a pooled one is written over as it is. Buffers come back
// only when their holder gives them back, so a frame still held somewhere
// is never written again. Thread-safe: the encoder gives back what the
// capture thread took.

#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qy::capture {

class FramePool {
public:
    // Keeps at most `keep` idle buffers; more given back are freed.
    explicit FramePool(std::size_t keep);

    // A width × height image: an idle buffer of that size with whatever
    // pixels it held, or a new cleared one. Fails as RgbaImage::create does.
    Result<core::RgbaImage> take(std::uint32_t width, std::uint32_t height);
    // Makes the image's buffer idle again. Buffers of another size than the
    // last one taken are freed: the region does not change mid-stream.
    void give_back(core::RgbaImage image);

    std::size_t idle() const;

private:
    mutable std::mutex m_mutex;
    std::vector<core::RgbaImage> m_idle;
    std::size_t m_keep;
    std::uint32_t m_width = 0;  // the size taken last
    std::uint32_t m_height = 0;
};

}  // namespace qy::capture
