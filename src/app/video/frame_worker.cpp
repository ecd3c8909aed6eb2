#include "app/video/frame_worker.hpp"

#include "core/basics/resample.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace qy::app::video_tab {

using qy::capture::video::reader::VideoReader;

namespace {

// Where the reader stands, as the thread knows it: the display index it
// handed out last, and the display indices decoding can start at.
struct Cursor {
    std::optional<std::uint64_t> at;
    std::vector<std::uint64_t> sync;  // ascending, 0 first

    explicit Cursor(const VideoReader& reader) {
        const auto& samples = reader.movie().video->samples;
        const auto& rank = reader.rank();
        sync.push_back(rank.empty() ? 0 : rank[0]);
        for (std::size_t i = 1; i < samples.size() && i < rank.size(); ++i)
            if (samples[i].sync) sync.push_back(rank[i]);
        std::sort(sync.begin(), sync.end());
    }
    // The frame to decode next on the way to `target`: one on from the last
    // when decoding forward gets there without a new start, else the start
    // nearest before the target (or the target itself, also when the reader
    // holds it already). One frame at a time, so a newer request is seen
    // after each.
    std::uint64_t step_towards(std::uint64_t target) const {
        const auto after = std::upper_bound(sync.begin(), sync.end(), target);
        const std::uint64_t start = after == sync.begin() ? 0 : *(after - 1);
        if (at && *at <= target && *at >= start) return std::min(*at + 1, target);
        return start < target ? start : target;
    }
};

}  // namespace

struct FrameWorker::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    Wake wake;
    std::optional<std::uint64_t> wanted;  // the frame to show, not yet reached
    std::optional<DecodedFrame> shown;
    std::optional<std::uint64_t> last_shown;  // the index of the last frame stored in shown
    std::optional<std::uint32_t> poster_side;  // a poster is asked for, not yet made
    std::optional<core::RgbaImage> poster;
    struct Ask {
        std::uint64_t index = 0;
        FrameDone done;
    };
    std::deque<Ask> asks;
    // Without a thread the reader stays here and requests are served inline.
    std::optional<VideoReader> inline_reader;
    std::optional<Cursor> inline_cursor;

    bool has_work() const { return wanted || !asks.empty() || poster_side; }
};

namespace {

using Shared = FrameWorker::Shared;

// Serves one request, the shown frame first; false once told to stop. The
// shown frame is decoded a frame at a time: a request that replaces it
// before it is reached only costs the frame being decoded, and while the
// playhead runs ahead of decoding, the frames passed on the way are shown as
// the window takes them (playback slows instead of freezing).
bool serve_one(Shared& s, VideoReader& reader, Cursor& cursor, std::unique_lock<std::mutex>& lock) {
    if (s.stop) return false;
    if (s.wanted) {
        // Requests past the end mean the last frame, as the reader reads them.
        const std::uint64_t count = reader.info().frame_count;
        const auto clamp = [count](std::uint64_t i) { return std::min(i, count > 0 ? count - 1 : 0); };
        const std::uint64_t target = clamp(*s.wanted);
        const std::uint64_t index = cursor.step_towards(target);
        lock.unlock();
        auto view = reader.frame_view(index);
        lock.lock();
        if (!view) {
            cursor.at.reset();
            // A failed frame keeps the picture shown before.
            if (s.wanted && clamp(*s.wanted) == target) s.wanted.reset();
            return true;
        }
        cursor.at = index;
        const std::optional<std::uint64_t> now =
            s.wanted ? std::optional(clamp(*s.wanted)) : std::nullopt;
        const bool reached = now == index;
        if (reached) s.wanted.reset();
        // Passed on the way: shown only when the playhead moved on meanwhile,
        // the window took the last picture and this one comes after it (a
        // play started after a seek never shows frames from before its start).
        const bool passed = now && *now != target && index < *now && !s.shown &&
                            (!s.last_shown || index > *s.last_shown);
        if (!reached && !passed) return true;
        lock.unlock();
        DecodedFrame decoded{index, **view};
        lock.lock();
        if (s.stop) return false;
        s.shown = std::move(decoded);
        s.last_shown = index;
        if (s.wake) {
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
        auto frame = reader.frame(ask.index);
        if (frame) cursor.at = std::min(ask.index, reader.info().frame_count - 1);
        else cursor.at.reset();
        ask.done(std::move(frame));
        lock.lock();
        return true;
    }
    if (s.poster_side) {
        const std::uint32_t side = *s.poster_side;
        lock.unlock();
        std::optional<core::RgbaImage> poster;
        if (auto frame = reader.frame_view(0)) {
            cursor.at = 0;
            poster = core::resample::reduce_to_fit(**frame, side);
        } else {
            cursor.at.reset();
        }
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
    Cursor cursor(reader);
    std::unique_lock lock(s->mutex);
    for (;;) {
        s->changed.wait(lock, [&] { return s->stop || s->has_work(); });
        if (!serve_one(*s, reader, cursor, lock)) return;
    }
}

// Without a thread: what is asked is served at once, on this thread.
void serve_inline(Shared& s) {
    std::unique_lock lock(s.mutex);
    if (!s.inline_reader) return;
    if (!s.inline_cursor) s.inline_cursor.emplace(*s.inline_reader);
    while (s.has_work() && !s.stop)
        if (!serve_one(s, *s.inline_reader, *s.inline_cursor, lock)) return;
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

}  // namespace qy::app::video_tab
