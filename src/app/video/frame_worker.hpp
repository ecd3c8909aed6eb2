#pragma once
// The decoder of one video tab on a thread of its own, so that a seek which
// decodes a whole group of pictures never stalls the window. The GUI asks
// for the frame it wants to show (the latest request wins) and takes it when
// it is there, keeping its last picture until then; one-off requests (the
// frame for Save Frame or the clipboard) and the poster are served after the
// shown frame. The thread owns the reader; the worker only shares a locked
// mailbox with it and tells it to stop when it goes.

#include "app/video/filmstrip.hpp"
#include "capture/video/reader/video_reader.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>

namespace qy::app::video_tab {

struct DecodedFrame {
    std::uint64_t index = 0;
    core::RgbaImage image;
};

// Frames handed from a worker to the GUI thread, taken in arrival order.
struct FrameMailbox {
    std::mutex mutex;
    std::vector<core::RgbaImage> frames;
};

// Told a one-off frame's outcome, on the worker's thread.
using FrameDone = std::function<void(Result<core::RgbaImage>)>;

class FrameWorker {
public:
    // Moves the reader to a new detached thread. When no thread can be
    // started, requests are served on the calling thread instead.
    static FrameWorker start(qy::capture::video::reader::VideoReader reader);
    FrameWorker(FrameWorker&&) noexcept;
    FrameWorker& operator=(FrameWorker&&) noexcept;
    // The thread ends after the frame it is decoding; it is not waited for.
    // One-off requests not yet started are answered "the video was closed".
    ~FrameWorker();

    // Called after each frame or poster the thread stores (from its thread).
    void set_wake(Wake wake);
    // The frame to show next; replaces a request not yet started.
    void show(std::uint64_t index);
    // The last frame decoded for show() and not yet taken.
    std::optional<DecodedFrame> take_shown();
    // Frame 0 reduced to at most `side` pixels on its longer side, asked for
    // once; none until it is made (or when frame 0 fails: asked again later).
    std::optional<core::RgbaImage> take_poster(std::uint32_t side);
    // One frame for a one-off use; `done` runs once, on the thread.
    void ask(std::uint64_t index, FrameDone done);

    struct Shared;

private:
    explicit FrameWorker(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    std::shared_ptr<Shared> m_shared;
};

}  // namespace qy::app::video_tab
