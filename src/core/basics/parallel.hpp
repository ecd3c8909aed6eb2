#pragma once
// The shared data-parallel worker pool (oneTBB). Pixel work that scales with
// image size runs through these helpers; results must not depend on how the
// work is split, so parallel output equals serial output byte for byte.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qy::core {

// Calls body(y0, y1) over disjoint row bands covering [0, rows).
template <typename Body>
void parallel_rows(std::uint32_t rows, Body&& body, std::uint32_t grain = 16) {
    if (rows == 0) return;
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, rows, grain),
                      [&](const tbb::blocked_range<std::uint32_t>& r) { body(r.begin(), r.end()); });
}

// Runs f with at most `threads` workers (tests compare 1 against 8 threads).
template <typename F>
void with_thread_count(int threads, F&& f) {
    tbb::task_arena arena(threads);
    arena.execute([&] { f(); });
}

// Calls body(begin, end) over disjoint ranges covering [0, count), one index
// a range at most (the loops that use it have few, long steps): on the
// worker pool, or, on a thread inside a BackgroundLoops scope, on threads of
// the idle policy kept for work the window does not wait on, so such a loop
// takes every idle core yet leaves the frames' threads the processor.
void parallel_ranges(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body);

// How many threads parallel_ranges spreads over from the calling thread.
int parallel_width();

template <typename Body>
void parallel_each(std::size_t count, Body&& body) {
    parallel_ranges(count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) body(i);
    });
}

// While one lives, the calling thread's parallel_ranges run on the
// lower-priority threads. Scopes nest.
class BackgroundLoops {
public:
    BackgroundLoops();
    ~BackgroundLoops();
    BackgroundLoops(const BackgroundLoops&) = delete;
    BackgroundLoops& operator=(const BackgroundLoops&) = delete;

private:
    bool m_was;
};

}  // namespace qy::core
