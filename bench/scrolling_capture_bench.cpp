// A scrolling capture of a 20-screen page at 1080p, over an in-memory page
// that settles at once: the wall time from start to answer against its
// lower bound, the cycles' count × the 180 ms scroll settle wait.

#include "app/capture/helper/scrolling_worker.hpp"
#include "capture/synthetic_page.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using namespace qy::app::capture_ui::helper;

class PageTarget final : public ScrollTarget {
public:
    explicit PageTarget(const qy::test::SyntheticPage& page) : m_page(page) {}
    qy::Result<qy::core::RgbaImage> grab() override { return m_page.frame(m_offset, 0); }
    qy::Result<void> scroll(std::int32_t steps) override {
        ++scrolls;
        const std::int64_t max = std::int64_t{m_page.page().height()} - m_page.view_rows();
        m_offset = static_cast<std::uint32_t>(std::clamp<std::int64_t>(m_offset + std::int64_t{steps} * 40, 0, max));
        return {};
    }
    void sleep(std::chrono::milliseconds d) override {
        waited += d;
        std::this_thread::sleep_for(d);
    }
    HelperResponse save(const qy::core::RgbaImage&) override { return ImageResult{}; }

    std::uint32_t scrolls = 0;
    std::chrono::milliseconds waited{0};

private:
    const qy::test::SyntheticPage& m_page;
    std::uint32_t m_offset = 0;
};

void scrolling_20_screens(benchmark::State& state) {
    qy::test::SceneOptions o;
    o.scrollbar = 0;
    const qy::test::SyntheticPage page(o, 20 * 1000);
    double lower_ms = 0, scrolls = 0;
    for (auto _ : state) {
        PageTarget target(page);
        ScrollShared shared;
        benchmark::DoNotOptimize(scroll_and_stitch(target, false, shared));
        lower_ms = static_cast<double>(target.waited.count());
        scrolls = target.scrolls;
    }
    state.counters["settle_ms"] = lower_ms;
    state.counters["scrolls"] = scrolls;
}

}  // namespace

BENCHMARK(scrolling_20_screens)
    ->Name("scrolling_capture_20_screens_1080p/ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
