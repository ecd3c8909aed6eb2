#!/usr/bin/env bash
# Builds and runs the benchmarks (all, or those whose name contains FILTER).
# A benchmark named "NAME/ours" is paired with "NAME/peer:PEER" of the same
# run; the last lines read "bench: NAME ours_ms=X peer=PEER peer_ms=Y ratio=X/Y",
# one for every pair and every lone figure (see scripts/bench_summary.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
qy_ensure_packages "${QY_BUILD_PACKAGES[@]}" "${QY_BENCH_PACKAGES[@]}"

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DQY_BUILD_TESTS=OFF \
  -DQY_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target qy_bench -j "$(qy_jobs)"

filter=${1:-}
json="$build/bench.json"
# JSON, not CSV: the CSV reporter aborts when benchmarks use different
# counters.
"$build/bench/qy_bench" --benchmark_filter="${filter:-.}" \
  --benchmark_out="$json" --benchmark_out_format=json
"$root/scripts/bench_summary.sh" "$json"
