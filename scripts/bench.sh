#!/usr/bin/env bash
# Builds and runs the benchmarks (all, or those whose name contains FILTER).
# A benchmark named "NAME/ours" is paired with "NAME/peer:PEER" of the same
# run; the last lines read "bench: NAME ours_ms=X peer=PEER peer_ms=Y ratio=X/Y",
# one for every pair and every lone figure (see scripts/bench_summary.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
. "$root/scripts/xvfb.sh"
qy_ensure_packages "${QY_BUILD_PACKAGES[@]}" "${QY_BENCH_PACKAGES[@]}"

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DQY_BUILD_TESTS=OFF \
  -DQY_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target qy_bench -j "$(qy_jobs)"

# The real text-recognition models, for the recognition rows.
export QUILLOTYPE_OCR_MODELS=$("$root/scripts/ocr-models.sh")

filter=${1:-}
json="$build/bench.json"

# The capture rows grab a 3840x2160 screen of an Xvfb of their own.
xvfb_pid=""
sway_pid=""
sway_dir=""
bench_cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$sway_pid" ] && kill "$sway_pid" 2>/dev/null || true
  [ -n "$sway_dir" ] && rm -rf "$sway_dir" || true
}
trap bench_cleanup EXIT
if command -v Xvfb >/dev/null 2>&1; then
  qy_start_xvfb 3840x2160x24 && export QY_BENCH_DISPLAY=$QY_XVFB_DISPLAY
  xvfb_pid=$QY_XVFB_PID
fi
# The Wayland capture rows grab a 3840x2160 output of a headless sway of
# their own, run as the unprivileged qy-wayland user when we are root (sway
# refuses root).
start_bench_sway() {
  command -v sway >/dev/null 2>&1 || return 0
  local run=()
  if [ "$(id -u)" -eq 0 ]; then
    id qy-wayland >/dev/null 2>&1 ||
      useradd --system --user-group --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin qy-wayland || return 0
    run=(setpriv --reuid=qy-wayland --regid=qy-wayland --clear-groups)
  fi
  sway_dir=$(mktemp -d /tmp/qy-bench-wayland.XXXXXX)
  printf 'xwayland disable\noutput HEADLESS-1 mode 3840x2160 scale 1\n' >"$sway_dir/config"
  [ "$(id -u)" -eq 0 ] && chown -R qy-wayland: "$sway_dir"
  chmod 700 "$sway_dir"
  (cd / && exec "${run[@]}" env -i PATH=/usr/bin:/bin HOME="$sway_dir" XDG_RUNTIME_DIR="$sway_dir" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 \
    sway -c "$sway_dir/config") >"$build/bench-sway.log" 2>&1 &
  sway_pid=$!
  local socket=""
  for _ in $(seq 1 100); do
    socket=$(find "$sway_dir" -maxdepth 1 -type s -name 'wayland-*' | head -n1)
    [ -n "$socket" ] && break
    sleep 0.1
  done
  [ -n "$socket" ] && export QY_BENCH_WAYLAND_DISPLAY="$socket"
  return 0
}
start_bench_sway

# The audio capture rows record from a PulseAudio server of their own.
. "$root/scripts/pulse.sh"
trap 'qy_stop_pulse; bench_cleanup' EXIT
qy_start_pulse || echo "  so the audio capture rows are skipped"

# JSON, not CSV: the CSV reporter aborts when benchmarks use different
# counters.
"$build/bench/qy_bench" --benchmark_filter="${filter:-.}" \
  --benchmark_out="$json" --benchmark_out_format=json
"$root/scripts/bench_summary.sh" "$json"

# The capture latency rows run the real program and its helper (see
# bench/capture_latency.sh): only when asked for by name or with no filter.
if [ -z "$filter" ] || [[ capture_latency == *"$filter"* ]]; then
  cmake --build "$build" --target quillotype qy_key_press -j "$(qy_jobs)"
  "$root/bench/capture_latency.sh" "$build/src/app/quillotype"
fi
