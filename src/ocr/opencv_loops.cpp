// OpenCV's parallel loops on the worker pool, in the caller's arena.

#include "ocr/opencv_loops.hpp"

#include <opencv2/core/parallel/parallel_backend.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace qy::ocr {
namespace {

class CallersArena final : public cv::parallel::ParallelForAPI {
public:
    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override {
        tbb::parallel_for(tbb::blocked_range<int>(0, std::max(tasks, 0), 1),
                          [&](const tbb::blocked_range<int>& r) { body(r.begin(), r.end(), data); });
    }
    // OpenCV indexes per-thread scratch with this; a thread outside any
    // arena counts as the first.
    int getThreadNum() const override { return std::max(0, tbb::this_task_arena::current_thread_index()); }
    int getNumThreads() const override { return tbb::this_task_arena::max_concurrency(); }
    // The width is the caller's arena's to decide.
    int setNumThreads(int) override { return getNumThreads(); }
    const char* getName() const override { return "callers-arena"; }
};

}  // namespace

void run_opencv_loops_in_callers_arena() {
    static std::once_flag once;
    std::call_once(once, [] { cv::parallel::setParallelForBackend(std::make_shared<CallersArena>(), false); });
}

}  // namespace qy::ocr
