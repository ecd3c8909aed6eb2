#!/usr/bin/env bash
# How long a region capture keeps the user waiting, with real processes: the
# main window running, its region preset's global shortcut pressed with
# xdotool, the helper's overlay up on every monitor, a region dragged, and
# the release of the drag (the region preset answers then, Enter is not
# needed) until the capture is open in the editor. The steps come from the
# programs' own timing records (quillotype::capture::timing, wall clock in
# microseconds), so each part is shown:
#   press -> helper spawned      the main window's reaction, its start delay
#                                (250 ms while the main window hides)
#   spawned -> helper started    the helper process start
#   started -> screens frozen    the 120 ms settle wait and grabbing every monitor
#   started -> windows created   the hidden GL windows, opened beside the freeze
#   shown -> first frames        from showing the windows to the first frame
#                                on every monitor
#   press -> first frame on every monitor   (goal < 300 ms), and the same
#                                without the two waits the capture requires
#   release -> capture opened in the editor (goal < 300 ms)
# Each row runs with the main window hiding while capturing (the default)
# and without.
# Two 1920x1080 monitors need Xorg with the dummy driver (as root); without
# it the rows run on one 1920x1080 Xvfb monitor and say so.
# Usage: bench/capture_latency.sh [path/to/quillotype]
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
  cmake --build "$build" --target quillotype -j "$(qy_jobs)"
  exe="$build/src/app/quillotype"
fi
[ -x "$exe" ] || { echo "capture_latency: $exe is not an executable" >&2; exit 1; }

app=""
server=""
work=$(mktemp -d)
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

monitors=1
label=capture_latency_1x1080p
d=""
if [ "$(id -u)" -eq 0 ] && command -v Xorg >/dev/null 2>&1; then
  Xorg -noreset -nolisten tcp -displayfd 3 -config "$root/tests/capture/fixtures/xorg-dummy.conf" \
    -logfile "$work/xorg.log" 3>"$work/display" >/dev/null 2>&1 &
  server=$!
  if d=$(qy_wait_display "$work/display" "$server") &&
    DISPLAY=":$d" xrandr --output DUMMY0 --mode 1920x1080 --primary &&
    DISPLAY=":$d" xrandr --fb 3840x1080 &&
    DISPLAY=":$d" xrandr --setmonitor LEFT 1920/500x1080/280+0+0 DUMMY0 &&
    DISPLAY=":$d" xrandr --setmonitor RIGHT 1920/500x1080/280+1920+0 none; then
    monitors=2
    label=capture_latency_2x1080p
  else
    kill "$server" 2>/dev/null || true
    server=""
    d=""
  fi
fi
if [ -z "$d" ]; then
  qy_start_xvfb || { echo "capture_latency: Xvfb did not start" >&2; exit 1; }
  server=$QY_XVFB_PID
  d=${QY_XVFB_DISPLAY#:}
  echo "capture_latency: no two-monitor server (Xorg with the dummy driver needs root): one monitor"
fi
export DISPLAY=":$d" LIBGL_ALWAYS_SOFTWARE=1
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
mkdir -p "$HOME"
export QUILLOTYPE_LOG="warn,quillotype::capture::timing=debug,quillotype::shortcuts=info" \
  QUILLOTYPE_LOG_STYLE=never
log="$work/timing.log"

now_us() { echo $(( $(date +%s%N) / 1000 )); }
# The stamp of the first record naming STEP after line FROM of the log.
stamp() {
  { tail -n +"$(($1 + 1))" "$log" | grep -m1 -F "] $2 at " || true; } |
    sed -E 's/.* at ([0-9]+) us$/\1/'
}
count() { tail -n +"$(($1 + 1))" "$log" | grep -c -F "] $2" || true; }
# Waits (at most 30 s) until `count FROM STEP` reaches N.
wait_for() {
  local until=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$until" ]; do
    [ "$(count "$1" "$2")" -ge "$3" ] && return 0
    sleep 0.01
  done
  echo "capture_latency: no \"$2\" record" >&2
  return 1
}
# The root window: the shortcut is pressed while it has the focus, since
# while the main window has it the keys are the editor's (Save As), not the
# preset's.
root_window=$(xwininfo -root | awk '/Window id:/ { print $4 }')
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 1000 }'; }
max() { if [ "$1" -ge "$2" ]; then echo "$1"; else echo "$2"; fi; }

runs=${QY_CAPTURE_RUNS:-5}
settle_us=120000

# One row: the program started with hide_while_capturing HIDE (true/false).
bench_row() {
  local hide=$1 row delay_us
  row="${label}_hide_${hide}"
  delay_us=0
  [ "$hide" = true ] && delay_us=250000
  mkdir -p "$XDG_CONFIG_HOME/quillotype"
  printf '{"hide_while_capturing":%s}\n' "$hide" >"$XDG_CONFIG_HOME/quillotype/settings.json"
  local started_at
  started_at=$(wc -l <"$log")
  "$exe" 2>>"$log" &
  app=$!
  xdotool search --sync --onlyvisible --name '^Quillotype$' >/dev/null
  # The window can show before its shortcuts are grabbed.
  wait_for "$started_at" "preset shortcuts registered" 1
  sleep 1 # not timed: the first frames build the fonts and the empty state
  local sum_open=0 sum_bare=0 sum_enter=0
  for i in $(seq 1 "$runs"); do
    xdotool mousemove 300 300
    xdotool windowfocus "$root_window"
    local from t_press spawned started frozen created shown last_frame ready ready_bare
    from=$(wc -l <"$log")
    t_press=$(now_us)
    xdotool key ctrl+shift+s
    wait_for "$from" "first frame shown on monitor" "$monitors"
    spawned=$(stamp "$from" "helper spawned")
    started=$(stamp "$from" "helper started")
    frozen=$(stamp "$from" "screens frozen")
    created=$(stamp "$from" "monitor windows created")
    shown=$(stamp "$from" "monitor windows shown")
    # Builds that open the windows after the freeze show them as they open.
    shown=${shown:-$created}
    last_frame=$(tail -n +"$((from + 1))" "$log" | grep -F "] first frame shown on monitor" |
      sed -E 's/.* at ([0-9]+) us$/\1/' | sort -n | tail -n1)
    # Without the required waits: no start delay, and the grab 120 ms
    # sooner (it only matters where the grab, not the windows, came last).
    ready=$(max "$frozen" "$created")
    ready_bare=$(max "$((frozen - settle_us))" "$created")
    local open_ms bare_ms
    open_ms=$(ms "$t_press" "$last_frame")
    bare_ms=$(ms "$((t_press + delay_us + ready - ready_bare))" "$last_frame")
    # Let the overlay settle, then drag a region (not timed).
    sleep 1
    xdotool mousemove 200 200 mousedown 1
    sleep 0.2
    xdotool mousemove 500 400
    sleep 0.2
    xdotool mousemove 700 600
    sleep 0.2
    local t_enter opened answered enter_ms
    t_enter=$(now_us)
    xdotool mouseup 1
    wait_for "$from" "capture opened" 1
    opened=$(stamp "$from" "capture opened")
    answered=$(stamp "$from" "answer ready")
    enter_ms=$(ms "$t_enter" "$opened")
    echo "bench: $row run=$i press_to_spawn_ms=$(ms "$t_press" "$spawned")" \
      "helper_start_ms=$(ms "$spawned" "$started") freeze_ms=$(ms "$started" "$frozen")" \
      "windows_ms=$(ms "$started" "$created") first_frames_ms=$(ms "$shown" "$last_frame")" \
      "press_to_overlay_ms=$open_ms without_waits_ms=$bare_ms" \
      "release_to_answer_ms=$(ms "$t_enter" "$answered") release_to_editor_ms=$enter_ms"
    sum_open=$(awk -v a="$sum_open" -v b="$open_ms" 'BEGIN { print a + b }')
    sum_bare=$(awk -v a="$sum_bare" -v b="$bare_ms" 'BEGIN { print a + b }')
    sum_enter=$(awk -v a="$sum_enter" -v b="$enter_ms" 'BEGIN { print a + b }')
    sleep 1
  done
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=""
  mean() { awk -v s="$1" -v n="$runs" 'BEGIN { printf "%.1f", s / n }'; }
  echo "bench: ${row}_press_to_overlay mean_ms=$(mean "$sum_open") goal_ms=300"
  echo "bench: ${row}_press_to_overlay_without_waits mean_ms=$(mean "$sum_bare") goal_ms=300"
  echo "bench: ${row}_release_to_editor mean_ms=$(mean "$sum_enter") goal_ms=300"
}

: >"$log"
bench_row true
bench_row false
