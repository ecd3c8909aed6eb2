#!/usr/bin/env bash
# Builds and runs the benchmarks (all, or those whose name contains FILTER).
# A benchmark named "NAME/ours" is paired with "NAME/peer:PEER" of the same
# run; the last lines read "bench: NAME ours_ms=X peer=PEER peer_ms=Y ratio=X/Y".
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
csv="$build/bench.csv"
"$build/bench/qy_bench" --benchmark_filter="${filter:-.}" \
  --benchmark_out="$csv" --benchmark_out_format=csv

# CSV rows: name,iterations,real_time,cpu_time,time_unit,...
awk -F, '
  function ms(t, unit) {
    if (unit == "ns") return t / 1e6
    if (unit == "us") return t / 1e3
    if (unit == "s") return t * 1e3
    return t
  }
  /^"/ {
    name = $1; gsub(/"/, "", name)
    if (name ~ /_(mean|median|stddev|cv)$/) next
    t = ms($3, $5)
    n = split(name, part, "/")
    role = part[n]; base = substr(name, 1, length(name) - length(role) - 1)
    if (role == "ours") { ours[base] = t; order[++count] = base }
    else if (role ~ /^peer:/) { peer[base] = substr(role, 6); peer_ms[base] = t }
  }
  END {
    for (i = 1; i <= count; i++) {
      b = order[i]
      if (b in peer_ms)
        printf "bench: %s ours_ms=%.3f peer=%s peer_ms=%.3f ratio=%.2f\n", b, ours[b], peer[b], peer_ms[b], (peer_ms[b] > 0 ? ours[b] / peer_ms[b] : 0)
      else
        printf "bench: %s ours_ms=%.3f\n", b, ours[b]
    }
  }' "$csv"
