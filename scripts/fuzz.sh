#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (ASan + UBSan) and runs them.
#   scripts/fuzz.sh --build          only builds them
#   scripts/fuzz.sh --smoke          every target over its corpus, then a few seconds each
#   scripts/fuzz.sh TARGET [SECONDS] one target for longer, growing its corpus in build/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"

build="$root/build/fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQY_FUZZ=ON -DQY_BUILD_TESTS=OFF >/dev/null
qy_ccache_for_clone "$root"
cmake --build "$build" -j "$(qy_jobs)" --target qy_fuzz_targets
[ "${1:-}" = "--build" ] && exit 0

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_target() {
  local name=$1 seconds=$2
  local corpus="$root/fuzz/corpus/$name"
  local work="$build/corpus/$name"
  mkdir -p "$work"
  # A tiny file may legitimately announce a canvas of hundreds of megabytes;
  # filling it under ASan on a busy machine takes seconds, which is not a hang.
  "$build/fuzz/$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
    -print_final_stats=0 "$work" "$corpus" 2>"$build/$name.log" ||
    { tail -n 60 "$build/$name.log"; echo "fuzz: $name FAILED"; return 1; }
  echo "fuzz: $name ok (${seconds}s)"
}

if [ "${1:-}" = "--smoke" ]; then
  # Each target fuzzes one core for a fixed time, so several run at once
  # (at most four: each may hold its 4 GB limit).
  at_once=$(qy_jobs)
  [ "$at_once" -le 4 ] || at_once=4
  status=0
  pids=()
  for bin in "$build"/fuzz/fuzz_*; do
    [ -x "$bin" ] || continue
    while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do sleep 0.2; done
    run_target "$(basename "$bin")" 5 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  exit $status
fi
run_target "$1" "${2:-60}"
