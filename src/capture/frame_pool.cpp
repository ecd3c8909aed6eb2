/*
 * Hands out idle buffers of the size asked for last and collects returned ones, all under one
 * mutex; a request for another size empties the pool.
 */
#include "capture/frame_pool.hpp"

#include <utility>

namespace qy::capture {

FramePool::FramePool(std::size_t keep) : m_keep(keep) {}

Result<core::RgbaImage> FramePool::take(std::uint32_t width, std::uint32_t height) {
    {
        std::lock_guard lock(m_mutex);
        if (width != m_width || height != m_height) {
            m_idle.clear();
            m_width = width;
            m_height = height;
        }
        if (!m_idle.empty()) {
            core::RgbaImage reused = std::move(m_idle.back());
            m_idle.pop_back();
            return reused;
        }
    }
    // Runs after the lock is let go, so making a new image does not hold up a thread giving one
    // back.
    return core::RgbaImage::create(width, height);
}

void FramePool::give_back(core::RgbaImage image) {
    std::lock_guard lock(m_mutex);
    // Refused images are freed once the lock is let go.
    if (image.empty() || image.width() != m_width || image.height() != m_height ||
        m_idle.size() >= m_keep)
        return;
    m_idle.push_back(std::move(image));
}

std::size_t FramePool::idle() const {
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

}  // namespace qy::capture
