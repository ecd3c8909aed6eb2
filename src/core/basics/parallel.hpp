#pragma once
// The shared data-parallel worker pool (oneTBB). Pixel work that scales with
// image size runs through these helpers; results must not depend on how the
// work is split, so parallel output equals serial output byte for byte.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstdint>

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

}  // namespace qy::core
