#!/usr/bin/env bash
# Start-up and idle cost of the main window under Xvfb: the time from process
# start until the window is mapped with its first frame drawn, and the CPU
# time the idle program uses over 5 s without input.
# Usage: bench/frame_startup.sh [path/to/quillotype]
set -euo pipefail
exe=${1:-build/dev/src/app/quillotype}
display=":$((500 + RANDOM % 400))"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $app $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1
export XDG_CONFIG_HOME=$(mktemp -d)
runs=5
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
  echo "bench: frame_startup run=$i ms=$ms"
  total=$((total + ms))
  if [ "$i" -lt "$runs" ]; then kill $app; wait $app 2>/dev/null || true; fi
done
echo "bench: frame_startup mean_ms=$((total / runs))"
sleep 1
ticks0=$(awk '{print $14 + $15}' /proc/$app/stat)
sleep 5
ticks1=$(awk '{print $14 + $15}' /proc/$app/stat)
hz=$(getconf CLK_TCK)
echo "bench: frame_idle cpu_ticks_5s=$((ticks1 - ticks0)) cpu_percent=$(( (ticks1 - ticks0) * 100 / (5 * hz) ))"
