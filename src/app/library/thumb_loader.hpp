#pragma once
// Library thumbnails read and decoded off the GUI thread. The GUI asks for
// an item's thumbnail; a worker reads the PNG (never through a link, only a
// regular file of a bounded size and pixel count) and decodes it; the next
// frame takes the finished pictures and uploads them.

#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::library_ui {

// Bounds of a file that can be a thumbnail (they are at most 320 px a side).
inline constexpr std::uint64_t k_max_thumb_bytes = 16ull << 20;
inline constexpr std::uint32_t k_max_thumb_side = 4096;

// {root}/.thumbnails/{id}.png decoded, opened without following a link in
// the folder or the name, refused unless it is a regular file within the
// bounds above. Thread-safe.
Result<core::RgbaImage> read_thumbnail(const std::filesystem::path& root, std::string_view id);

// A finished load.
struct ThumbResult {
    std::string id;
    std::uint64_t serial = 0;  // the request's, so a stale answer is told apart
    Result<core::RgbaImage> image = fail("not read");
};

// Loads on at most two background threads of its own, started when there
// is work and ended when there is none. `wake` is called (on the worker)
// after each result, so the GUI draws a frame that takes it.
class ThumbLoader {
public:
    explicit ThumbLoader(std::function<void()> wake = {});
    ~ThumbLoader();
    ThumbLoader(const ThumbLoader&) = delete;
    ThumbLoader& operator=(const ThumbLoader&) = delete;

    void set_wake(std::function<void()> wake);
    // Queues a read; false when no worker could be started (try again later).
    bool start(std::string id, std::uint64_t serial, std::filesystem::path root);
    // Every result finished since the last call, in finishing order.
    std::vector<ThumbResult> take_finished();
    // Loads queued or running.
    std::size_t in_flight() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace qy::app::library_ui
