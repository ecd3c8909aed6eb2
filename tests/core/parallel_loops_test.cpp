#include "core/basics/parallel.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

namespace core = qy::core;

// The idle policy, or where it is refused a nicer level than the program's.
bool below_the_program(int base) {
    return ::sched_getscheduler(0) == SCHED_IDLE ||
           ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))) > base;
}

enum class Where { Pool, Background };

// Every index exactly once, a loop inside a step too, on the pool and on the
// background threads.
TEST(ParallelLoops, EveryIndexRunsOnceAtAnyLengthAndNesting) {
    for (const Where where : {Where::Pool, Where::Background})
        for (const std::size_t count : {0u, 1u, 2u, 7u, 1000u}) {
            std::vector<std::atomic<int>> runs(count * 3);
            auto loops = [&] {
                core::parallel_each(count, [&](std::size_t i) {
                    core::parallel_each(3, [&](std::size_t j) { ++runs[i * 3 + j]; });
                });
            };
            if (where == Where::Background) {
                const core::BackgroundLoops behind;
                loops();
            } else {
                loops();
            }
            for (std::size_t i = 0; i < runs.size(); ++i)
                ASSERT_EQ(runs[i].load(), 1) << "index " << i << " of " << count << (where == Where::Pool ? " on the pool" : " behind");
        }
}

TEST(ParallelLoops, BackgroundStepsRunBelowTheProgramsPriorityOnSeveralThreads) {
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::set<bool> lowered;
    const std::thread::id caller = std::this_thread::get_id();
    {
        const core::BackgroundLoops behind;
        EXPECT_GE(core::parallel_width(), 2);
        core::parallel_each(64, [&](std::size_t) {
            // Long enough steps that the threads share them.
            volatile double x = 0;
            for (int k = 0; k < 200000; ++k) x = x + k;
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            if (std::this_thread::get_id() != caller) lowered.insert(below_the_program(base));
        });
    }
    if (std::thread::hardware_concurrency() > 1) EXPECT_GT(threads.size(), 1u);
    EXPECT_EQ(lowered.count(false), 0u);
    // The scope ended: loops are the pool's again, at its own width.
    EXPECT_EQ(core::parallel_width(), tbb::this_task_arena::max_concurrency());
}

TEST(ParallelLoops, AStepsExceptionReachesTheCallerAfterTheOtherSteps) {
    std::atomic<int> ran{0};
    const core::BackgroundLoops behind;
    EXPECT_THROW(core::parallel_each(50,
                                     [&](std::size_t i) {
                                         ++ran;
                                         if (i == 17) throw std::runtime_error("step 17");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 50);
    // The threads still serve the next loop.
    std::atomic<int> again{0};
    core::parallel_each(20, [&](std::size_t) { ++again; });
    EXPECT_EQ(again.load(), 20);
}

}  // namespace
