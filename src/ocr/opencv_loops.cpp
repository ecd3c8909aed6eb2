// OpenCV's parallel loops in the caller's worker arena.

#include "ocr/opencv_loops.hpp"

#include "core/basics/parallel.hpp"

#include <opencv2/core/parallel/parallel_backend.hpp>
#include <tbb/task_arena.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace qy::ocr {
namespace {

class CallersArena final : public cv::parallel::ParallelForAPI {
public:
    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override {
        core::parallel_ranges(static_cast<std::size_t>(std::max(tasks, 0)), [&](std::size_t begin, std::size_t end) {
            body(static_cast<int>(begin), static_cast<int>(end), data);
        });
    }
    // OpenCV indexes per-thread scratch with this; a thread outside any
    // arena counts as the first.
    int getThreadNum() const override { return std::max(0, tbb::this_task_arena::current_thread_index()); }
    int getNumThreads() const override { return core::parallel_width(); }
    // The width is the caller's arena's to decide.
    int setNumThreads(int) override { return getNumThreads(); }
    const char* getName() const override { return "callers-arena"; }
};

}  // namespace

void run_opencv_loops_as_our_own() {
    static std::once_flag once;
    std::call_once(once, [] { cv::parallel::setParallelForBackend(std::make_shared<CallersArena>(), false); });
}

}  // namespace qy::ocr
