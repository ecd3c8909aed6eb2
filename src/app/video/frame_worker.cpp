#include "app/video/frame_worker.hpp"

#include "core/basics/resample.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace qy::app::video {

using qy::capture::video::reader::VideoReader;

struct FrameWorker::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    Wake wake;
    std::optional<std::uint64_t> wanted;  // the frame to show, not yet started
    std::optional<DecodedFrame> shown;
    std::optional<std::uint32_t> poster_side;  // a poster is asked for, not yet made
    std::optional<core::RgbaImage> poster;
    struct Ask {
        std::uint64_t index = 0;
        FrameDone done;
    };
    std::deque<Ask> asks;
    // Without a thread the reader stays here and requests are served inline.
    std::optional<VideoReader> inline_reader;

    bool has_work() const { return wanted || !asks.empty() || poster_side; }
};

namespace {

using Shared = FrameWorker::Shared;

// Serves one request, the shown frame first; false once told to stop.
bool serve_one(Shared& s, VideoReader& reader, std::unique_lock<std::mutex>& lock) {
    if (s.stop) return false;
    if (s.wanted) {
        const std::uint64_t index = *std::exchange(s.wanted, std::nullopt);
        lock.unlock();
        auto frame = reader.frame(index);
        lock.lock();
        // A failed frame keeps the picture shown before.
        if (frame) s.shown = DecodedFrame{index, std::move(*frame)};
        if (frame && s.wake) {
            const Wake wake = s.wake;
            lock.unlock();
            wake();
            lock.lock();
        }
        return true;
    }
    if (!s.asks.empty()) {
        Shared::Ask ask = std::move(s.asks.front());
        s.asks.pop_front();
        lock.unlock();
        ask.done(reader.frame(ask.index));
        lock.lock();
        return true;
    }
    if (s.poster_side) {
        const std::uint32_t side = *s.poster_side;
        lock.unlock();
        std::optional<core::RgbaImage> poster;
        if (auto frame = reader.frame(0)) poster = core::resample::reduce_to_fit(*frame, side);
        lock.lock();
        s.poster_side.reset();
        if (!poster) return true;  // asked again by a later take_poster
        s.poster = std::move(poster);
        if (s.wake) {
            const Wake wake = s.wake;
            lock.unlock();
            wake();
            lock.lock();
        }
        return true;
    }
    return true;
}

void run(const std::shared_ptr<Shared>& s, VideoReader reader) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        s->changed.wait(lock, [&] { return s->stop || s->has_work(); });
        if (!serve_one(*s, reader, lock)) return;
    }
}

// Without a thread: what is asked is served at once, on this thread.
void serve_inline(Shared& s) {
    std::unique_lock lock(s.mutex);
    if (!s.inline_reader) return;
    while (s.has_work() && !s.stop)
        if (!serve_one(s, *s.inline_reader, lock)) return;
}

}  // namespace

FrameWorker FrameWorker::start(VideoReader reader) {
    auto shared = std::make_shared<Shared>();
    // The thread takes the reader out of the box; should it not start, the
    // reader is still there and stays with the shared state.
    auto box = std::make_shared<std::optional<VideoReader>>(std::move(reader));
    try {
        std::thread([shared, box] { run(shared, std::move(**box)); }).detach();
    } catch (const std::system_error&) {
        shared->inline_reader = std::move(*box);
    }
    return FrameWorker(std::move(shared));
}

FrameWorker::FrameWorker(FrameWorker&&) noexcept = default;

FrameWorker& FrameWorker::operator=(FrameWorker&& other) noexcept {
    if (this != &other) {
        FrameWorker old(std::move(*this));  // stops the thread this one had
        m_shared = std::move(other.m_shared);
    }
    return *this;
}

FrameWorker::~FrameWorker() {
    if (!m_shared) return;
    std::deque<Shared::Ask> unserved;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->wake = nullptr;
        unserved.swap(m_shared->asks);
    }
    m_shared->changed.notify_all();
    // Every one-off request is answered once, also when its tab is gone.
    for (auto& ask : unserved) ask.done(fail("the video was closed"));
}

void FrameWorker::set_wake(Wake wake) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->wake = std::move(wake);
}

void FrameWorker::show(std::uint64_t index) {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->wanted = index;
    }
    m_shared->changed.notify_all();
    serve_inline(*m_shared);
}

std::optional<DecodedFrame> FrameWorker::take_shown() {
    std::lock_guard lock(m_shared->mutex);
    return std::exchange(m_shared->shown, std::nullopt);
}

std::optional<core::RgbaImage> FrameWorker::take_poster(std::uint32_t side) {
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->poster) return std::exchange(m_shared->poster, std::nullopt);
        if (m_shared->poster_side) return std::nullopt;  // being made
        m_shared->poster_side = side;
    }
    m_shared->changed.notify_all();
    serve_inline(*m_shared);
    std::lock_guard lock(m_shared->mutex);
    return std::exchange(m_shared->poster, std::nullopt);
}

void FrameWorker::ask(std::uint64_t index, FrameDone done) {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->asks.push_back({index, std::move(done)});
    }
    m_shared->changed.notify_all();
    serve_inline(*m_shared);
}

}  // namespace qy::app::video
