// The ThreadSanitizer build of the session tests runs oneTBB with a single
// worker: oneTBB is not built with the sanitizer, so with several workers
// every parallel loop's hand-offs look like races (and reporting them makes
// the run crawl). The sessions' own threads are what this build checks.

#include <oneapi/tbb/global_control.h>

#include <memory>

#include <gtest/gtest.h>

namespace {

class OneWorker : public ::testing::Environment {
public:
    void SetUp() override {
        m_control = std::make_unique<tbb::global_control>(
            tbb::global_control::max_allowed_parallelism, 1);
    }
    void TearDown() override { m_control.reset(); }

private:
    std::unique_ptr<tbb::global_control> m_control;
};

const auto* const k_one_worker = ::testing::AddGlobalTestEnvironment(new OneWorker);

}  // namespace
