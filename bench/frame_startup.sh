#!/usr/bin/env bash
# Start-up and idle cost of the main window under Xvfb: the time from process
# start until the window is mapped with its first frame drawn, and the CPU
# time the idle program uses over 5 s without input.
# Usage: bench/frame_startup.sh [path/to/quillotype]
# Without a path, the program is built in release form into build/bench.
# Then the frame layer alone (rows frame_windows_extraN): a main window and N
# = 0 or 3 more, each drawing a line of text in the program's fonts, from
# process start until every window has shown its first frame.
# With QY_STARTUP_LIBRARY=N the user starts with a capture library of N items,
# the 8 newest 4K screenshots and 3 pinned (rows named frame_startup_libraryN).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
. "$root/scripts/xvfb.sh"
qy_ensure_packages "${QY_BUILD_PACKAGES[@]}" xvfb xauth xdotool

if [ $# -ge 1 ]; then
  exe=$(realpath "$1")
else
  build="$root/build/bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DQY_BUILD_TESTS=OFF \
    -DQY_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target quillotype qy_seed_library qy_frame_windows -j "$(qy_jobs)"
  exe="$build/src/app/quillotype"
  seeder="$build/bench/qy_seed_library"
fi
# The frame layer's own rows (main window alone, and with three more) beside
# a given program come from the build folder it was built in.
windows_tool="$(dirname "$exe")/../../bench/qy_frame_windows"
library=${QY_STARTUP_LIBRARY:-}
[ -x "$exe" ] || { echo "frame_startup: $exe is not an executable" >&2; exit 1; }

app=""
xvfb=""
work=$(mktemp -d)
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
qy_start_xvfb || { echo "frame_startup: Xvfb did not start" >&2; exit 1; }
xvfb=$QY_XVFB_PID
export DISPLAY=$QY_XVFB_DISPLAY LIBGL_ALWAYS_SOFTWARE=1
# A fresh user: no settings, no recent files, no library.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
mkdir -p "$HOME"
label=frame_startup
if [ -n "$library" ]; then
  [ -x "${seeder:-}" ] || { echo "frame_startup: QY_STARTUP_LIBRARY needs the built seeder" >&2; exit 1; }
  "$seeder" "$HOME/Quillotype" "$library" 8 3
  label="frame_startup_library$library"
fi
runs=${QY_STARTUP_RUNS:-5}
total=0
for i in $(seq 1 $runs); do
  t0=$(date +%s%N)
  "$exe" 2>/dev/null &
  app=$!
  # The window is shown before its first frame is drawn and swapped; wait
  # until the app has gone idle (first frames done) as well.
  xdotool search --sync --onlyvisible --name '^Quillotype$' >/dev/null
  while :; do
    state=$(awk '{print $3}' /proc/$app/stat)
    [ "$state" = S ] && break
    sleep 0.002
  done
  t1=$(date +%s%N)
  ms=$(( (t1 - t0) / 1000000 ))
  echo "bench: $label run=$i ms=$ms"
  total=$((total + ms))
  if [ "$i" -lt "$runs" ]; then kill $app; wait $app 2>/dev/null || true; fi
done
echo "bench: $label mean_ms=$((total / runs))"
sleep 1
ticks0=$(awk '{print $14 + $15}' /proc/$app/stat)
sleep 5
ticks1=$(awk '{print $14 + $15}' /proc/$app/stat)
hz=$(getconf CLK_TCK)
echo "bench: ${label/startup/idle} cpu_ticks_5s=$((ticks1 - ticks0)) cpu_percent=$(( (ticks1 - ticks0) * 100 / (5 * hz) ))"
kill $app
wait $app 2>/dev/null || true
app=""

if [ -x "$windows_tool" ] && [ -z "$library" ]; then
  for extra in 0 3; do
    total=0
    for i in $(seq 1 $runs); do
      t0=$(date +%s%N)
      t1=$("$windows_tool" "$extra" 2>/dev/null | tail -n1)
      [ -n "$t1" ] || { echo "frame_startup: qy_frame_windows $extra failed" >&2; exit 1; }
      ms=$(( (t1 - t0 / 1000) / 1000 ))
      echo "bench: frame_windows_extra$extra run=$i ms=$ms"
      total=$((total + ms))
    done
    echo "bench: frame_windows_extra$extra mean_ms=$((total / runs))"
  done
fi
