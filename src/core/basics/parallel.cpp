// Loops on the worker pool, or on the lower-priority threads kept for work
// behind the window.
//
// The pool's workers cannot be lowered for one loop and raised again after
// it: an unprivileged thread may lower its priority but never raise it
// back. So background loops get threads of their own, lowered once, for
// good, to the idle policy: they run only on a processor no thread of
// normal priority wants, and a frame's threads (the GUI's, the GL
// rasteriser's) are placed on such a processor at once. The loop's own
// caller (niced, on a thread of its own) steps too, so a reading still
// makes headway on a machine that is busy throughout.

#include "core/basics/parallel.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace qy::core {
namespace {

// Where the idle policy is refused: ten steps nicer, about a tenth of a core
// a thread of normal priority wants.
constexpr int k_nicer_by = 10;

thread_local bool t_background = false;

void lower_this_threads_priority() {
    const sched_param none{};
    if (::sched_setscheduler(0, SCHED_IDLE, &none) == 0) return;  // 0: this thread, on Linux
    // From the program's own level (its first thread's), not the level of
    // the thread that happened to start this one, which may be lowered.
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    // Failing only costs smoothness.
    if (errno == 0)
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), std::min(base + k_nicer_by, 19));
}

using Body = std::function<void(std::size_t, std::size_t)>;

struct Loop {
    Loop(std::size_t count, const Body& body) : count(count), body(body) {}
    const std::size_t count;
    const Body& body;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::exception_ptr error;  // the first step's that threw; under the mutex
};

class LowPriorityThreads {
public:
    // Never destroyed: a loop may still run on a thread of its own while
    // the program's statics go.
    static LowPriorityThreads& get() {
        static auto* threads = new LowPriorityThreads();
        return *threads;
    }

    int width() const { return m_threads + 1; }

    void run(std::size_t count, const Body& body) {
        auto loop = std::make_shared<Loop>(count, body);
        {
            std::lock_guard lock(m_mutex);
            m_loops.push_back(loop);
        }
        m_wake.notify_all();
        work_on(*loop);
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return loop->finished.load() == loop->count; });
        if (loop->error) std::rethrow_exception(loop->error);
    }

private:
    LowPriorityThreads() {
        // The caller steps too, so one fewer than the processors.
        m_threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
        for (int i = 0; i < m_threads; ++i) std::thread([this] { serve(); }).detach();
    }

    void serve() {
        lower_this_threads_priority();
        t_background = true;  // a loop inside a step comes here too
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return !m_loops.empty(); });
            const std::shared_ptr<Loop> loop = m_loops.front();
            lock.unlock();
            work_on(*loop);
            lock.lock();
        }
    }

    void work_on(Loop& loop) {
        for (;;) {
            const std::size_t i = loop.next.fetch_add(1);
            if (i + 1 >= loop.count) forget(loop);  // every step is taken: nobody need look at it again
            if (i >= loop.count) return;
            try {
                loop.body(i, i + 1);
            } catch (...) {
                std::lock_guard lock(m_mutex);
                if (!loop.error) loop.error = std::current_exception();
            }
            if (loop.finished.fetch_add(1) + 1 == loop.count) {
                std::lock_guard lock(m_mutex);
                m_done.notify_all();
            }
        }
    }

    void forget(const Loop& loop) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_loops, [&](const std::shared_ptr<Loop>& l) { return l.get() == &loop; });
    }

    int m_threads = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<Loop>> m_loops;
};

}  // namespace

void parallel_ranges(std::size_t count, const Body& body) {
    if (count == 0) return;
    if (count == 1) return body(0, 1);
    if (t_background) return LowPriorityThreads::get().run(count, body);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

int parallel_width() {
    return t_background ? LowPriorityThreads::get().width() : tbb::this_task_arena::max_concurrency();
}

BackgroundLoops::BackgroundLoops() : m_was(t_background) { t_background = true; }

BackgroundLoops::~BackgroundLoops() { t_background = m_was; }

}  // namespace qy::core
