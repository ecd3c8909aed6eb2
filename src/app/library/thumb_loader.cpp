/*
 * Reads thumbnail PNGs on detached worker threads and hands the results back through a state
 * shared under one mutex. `start` queues a request and adds a worker while fewer than two exist; a
 * worker takes requests from the front, reads without the lock, stores the result and calls
 * `wake`. The owner then collects with `take_finished`. A worker that finds the queue empty ends,
 * so idle loaders hold no threads.
 */
#include "app/library/thumb_loader.hpp"

#include "app/model/background.hpp"
#include "core/formats/codecs.hpp"
#include "core/library/folder.hpp"
#include "core/library/item.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace qy::app::library_ui {
namespace {

constexpr int k_workers = 2;

// PNG stores its numbers big-endian: the bytes 00 00 01 40 give 1 × 256 + 64 = 320.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

Result<core::RgbaImage> read_thumbnail(const std::filesystem::path& root, std::string_view id) {
    // The id becomes part of a file name, so it is checked before any path is built from it.
    if (!core::library::is_valid_item_id(id)) return fail("\"{}\" cannot name a thumbnail", id);
    auto folder = QY_TRY(core::library::open_folder(root, ".thumbnails",
                                                    core::library::MakeFolders::No));
    const std::string name = std::string(id) + ".png";
    // O_NONBLOCK: a FIFO planted under the name must not hold the worker.
    core::file::Fd fd(::openat(folder.get(), name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        // With O_NOFOLLOW, opening a symbolic link fails with ELOOP, which gets a clearer message
        // than the system's text.
        if (errno == ELOOP) return fail("{} is a link", name);
        return fail("{}: {}", name, std::strerror(errno));
    }
    struct stat st {};
    // The checks query the open descriptor, not the name, so they describe the very file that is
    // read below even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) return fail("{}: {}", name, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("{} is not a regular file", name);
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > k_max_thumb_bytes)
        return fail("{} is larger than {} bytes", name, k_max_thumb_bytes);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("reading {}: {}", name, std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file that shrank after fstat ends the loop early; the unread tail of zeros is dropped
    // here.
    bytes.resize(got);
    // The header's size is checked before any pixel is allocated.
    if (bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
        // The signature takes 8 bytes and the chunk length 4, so the type stands at 12, the width
        // at 16 and the height at 20.
        const std::uint32_t w = be32(bytes.data() + 16), h = be32(bytes.data() + 20);
        if (w > k_max_thumb_side || h > k_max_thumb_side)
            return fail("{} is {} × {} pixels, larger than a thumbnail", name, w, h);
    }
    return core::export_::decode_png(bytes);
}

// [SECTION] Loader

struct ThumbLoader::Shared {
    struct Request {
        std::string id;
        std::uint64_t serial = 0;
        std::filesystem::path root;
    };
    mutable std::mutex mutex;
    std::deque<Request> queue;
    std::vector<ThumbResult> finished;
    std::function<void()> wake;
    int workers = 0;
    std::size_t running = 0;
};

namespace {

void work(std::shared_ptr<ThumbLoader::Shared> s) {
    model::run_in_background(1, [&] {
        for (;;) {
            ThumbLoader::Shared::Request r;
            {
                std::lock_guard lock(s->mutex);
                if (s->queue.empty()) {
                    // Leaving the count under the same lock that saw the empty queue means `start`
                    // can't mistake an ending worker for one that will take its request.
                    --s->workers;
                    return;
                }
                r = std::move(s->queue.front());
                s->queue.pop_front();
                ++s->running;
            }
            ThumbResult result{r.id, r.serial, read_thumbnail(r.root, r.id)};
            std::function<void()> wake;
            {
                std::lock_guard lock(s->mutex);
                --s->running;
                s->finished.push_back(std::move(result));
                // The callback is copied under the lock but called after it is released, so it may
                // call back into the loader without deadlock.
                wake = s->wake;
            }
            if (wake) wake();
        }
    });
}

}  // namespace

ThumbLoader::ThumbLoader(std::function<void()> wake) : m_shared(std::make_shared<Shared>()) {
    m_shared->wake = std::move(wake);
}

// The workers own the shared state with us: one still reading ends on its
// own once the queue is empty.
ThumbLoader::~ThumbLoader() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->queue.clear();
    m_shared->wake = nullptr;
}

void ThumbLoader::set_wake(std::function<void()> wake) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->wake = std::move(wake);
}

bool ThumbLoader::start(std::string id, std::uint64_t serial, std::filesystem::path root) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->queue.push_back({std::move(id), serial, std::move(root)});
    if (m_shared->workers >= k_workers) return true;
    try {
        std::thread(work, m_shared).detach();
        // The new thread blocks on the mutex held here until the count includes it.
        ++m_shared->workers;
    } catch (const std::system_error&) {
        // If another worker exists it must still look at the queue before ending, so the request
        // can stay. With none, nobody would take it, and it is withdrawn.
        if (m_shared->workers == 0) {
            m_shared->queue.pop_back();
            return false;
        }
    }
    return true;
}

std::vector<ThumbResult> ThumbLoader::take_finished() {
    std::lock_guard lock(m_shared->mutex);
    return std::exchange(m_shared->finished, {});
}

std::size_t ThumbLoader::in_flight() const {
    std::lock_guard lock(m_shared->mutex);
    // Results finished but not yet collected are not counted.
    return m_shared->queue.size() + m_shared->running;
}

}  // namespace qy::app::library_ui
