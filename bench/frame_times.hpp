#pragma once
// Per-frame times as a benchmark's counters: the median, the 95th
// percentile and the slowest frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

// Counters prefix + "p50_ms", "p95_ms" and (with `with_max`) "max_ms" of
// `ms`; nothing when it is empty.
inline void frame_time_counters(benchmark::State& state, std::vector<double> ms,
                                const std::string& prefix = "", bool with_max = true) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters[prefix + "p50_ms"] = ms[ms.size() / 2];
    state.counters[prefix + "p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    if (with_max) state.counters[prefix + "max_ms"] = ms.back();
}
