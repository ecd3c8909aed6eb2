#!/usr/bin/env bash
# How long a region capture keeps the user waiting, with real processes: the
# main window running, its region preset's global shortcut pressed with
# xdotool, the helper's overlay up on every monitor, a region dragged, and
# the release of the drag (the region preset answers then, Enter is not
# needed) until the capture is open in the editor. The steps come from the
# programs' own timing records (quillotype::capture::timing, wall clock in
# microseconds), so each part is shown:
#   press -> helper reached      the main window's reaction and its start
#                                delay (250 ms while the main window hides),
#                                then the request handed to the helper
#                                started ahead (or a helper spawned)
#   helper start                 spawned -> started: 0 when the helper
#                                started ahead took the request
#   reached -> screens frozen    the helper reading the request, the 120 ms
#                                settle wait and grabbing every monitor
#   windows                      the hidden GL windows, opened beside the
#                                freeze: 0 when they were opened ahead
#   frozen -> shown              the frozen pictures handed to the windows
#   shown -> first frames        from showing the windows to the first frame
#                                on every monitor: each window's first swap,
#                                once the server has handled it (of which:
#                                the frozen pictures' uploads)
#   press -> first frame on every monitor (goal: 600 ms median hiding, 250 ms
#                                not hiding), and the same without the two
#                                waits the capture requires; beside them the
#                                press to every window's second frame begun
#                                (where the older rows ended) and the press
#                                to the first frames from the key sender's
#                                start
#   release -> capture opened in the editor (goal < 300 ms)
# Each row runs with the main window hiding while capturing (the default)
# and without, then both again with the helper started ahead killed before
# each press (a capture that starts its own helper, as before there was one
# waiting). Then the helper waiting for the next capture is measured
# (memory, goal < 60 MB resident, with its proportional and private shares;
# processor time while it waits), and the video preset's region: release of
# the drag -> recorder toolbar on the screen (goal 300 ms median), saying
# whether the toolbar's window was the one opened ahead.
# Two 1920x1080 monitors need Xorg with the dummy driver (as root); without
# it the rows run on one 1920x1080 Xvfb monitor and say so.
# Usage: bench/capture_latency.sh [path/to/quillotype]
# QY_CAPTURE_RUNS (5) sets the runs of each row; QY_CAPTURE_ROWS (all) a
# space-separated choice of rows: hide, show, hide_cold, show_cold, toolbar.
# QY_CAPTURE_DISPLAY (a number) the display the script's own X server takes
# (a free one when not given).
# The press is sent by qy_key_press (built beside the program, in the
# bench folder) when there is one: it says when the X server had the press,
# and the press figures count from there. The figure from before the key
# sender was started (xdotool's start included, as the older rows did) is
# shown beside it as *_from_spawn. QY_CAPTURE_PRESS=xdotool presses with
# xdotool and times from before its start, as the older rows did.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
. "$root/scripts/xvfb.sh"
qy_ensure_packages "${QY_BUILD_PACKAGES[@]}" xvfb xauth xdotool imagemagick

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
  # QY_CAPTURE_LOG: where to keep the timing records of the run.
  [ -n "${QY_CAPTURE_LOG:-}" ] && cp "$work/timing.log" "$QY_CAPTURE_LOG" 2>/dev/null || true
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

monitors=1
label=capture_latency_1x1080p
d=""
if [ "$(id -u)" -eq 0 ] && command -v Xorg >/dev/null 2>&1; then
  Xorg ${QY_CAPTURE_DISPLAY:+":$QY_CAPTURE_DISPLAY"} -noreset -nolisten tcp -displayfd 3 -config "$root/tests/capture/fixtures/xorg-dummy.conf" \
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
  qy_start_xvfb 1920x1080x24 "${QY_CAPTURE_DISPLAY:-}" || { echo "capture_latency: Xvfb did not start" >&2; exit 1; }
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
# Waits (at most SECS, 30 s when not given) until `count FROM STEP` reaches
# N; QUIET: no message when it does not.
wait_for() {
  local until=$((SECONDS + ${4:-30}))
  while [ "$SECONDS" -lt "$until" ]; do
    [ "$(count "$1" "$2")" -ge "$3" ] && return 0
    sleep 0.01
  done
  [ -n "${5:-}" ] || echo "capture_latency: no \"$2\" record" >&2
  return 1
}
# The root window: the shortcut is pressed while it has the focus, since
# while the main window has it the keys are the editor's (Save As), not the
# preset's.
root_window=$(xwininfo -root | awk '/Window id:/ { print $4 }')
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 1000 }'; }
max() { if [ "$1" -ge "$2" ]; then echo "$1"; else echo "$2"; fi; }

key_press="$(dirname "$exe")/../../bench/qy_key_press"
[ -x "$key_press" ] && [ "${QY_CAPTURE_PRESS:-}" != xdotool ] || key_press=""
# Presses Ctrl+Shift+S; prints the wall-clock microseconds the X server had
# the press (xdotool: the moment before it started).
press_shortcut() {
  if [ -n "$key_press" ]; then
    "$key_press" ffe3 ffe1 73
  else
    now_us
    xdotool key ctrl+shift+s
  fi
}

runs=${QY_CAPTURE_RUNS:-5}
settle_us=120000

# One row: the program started with hide_while_capturing HIDE (true/false).
# With KIND cold the helper started ahead is killed before each press, so
# the capture starts its helper as it would without one (the next one the
# program starts ahead may run beside it).
bench_row() {
  local hide=$1 kind=${2:-warm} row delay_us
  row="${label}_hide_${hide}"
  [ "$kind" = cold ] && row="${row}_cold"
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
  sleep 3 # not timed: the first frames build the fonts and the empty state, and the helper started ahead warms up
  local opens=() bares=() enters=() spawns=()
  for i in $(seq 1 "$runs"); do
    xdotool mousemove 300 300
    xdotool windowfocus "$root_window"
    local from t_press reached helper_ms frozen created windows_ms shown last_frame
    if [ "$kind" = cold ]; then
      local ahead
      for ahead in $(pgrep -P "$app" -f -- 'capture-helper' || true); do
        kill -9 "$ahead" 2>/dev/null || true
      done
      sleep 0.2
    fi
    from=$(wc -l <"$log")
    local t_spawn
    t_spawn=$(now_us)
    t_press=$(press_shortcut)
    wait_for "$from" "first frame shown on monitor" "$monitors"
    frozen=$(stamp "$from" "screens frozen")
    shown=$(stamp "$from" "monitor windows shown")
    reached=$(stamp "$from" "request handed over")
    if [ -n "$reached" ]; then
      # Started ahead: its start and its windows were paid before the press.
      helper_ms=0.0
      windows_ms=0.0
    else
      local spawned started
      spawned=$(stamp "$from" "helper spawned")
      started=$(stamp "$from" "helper started")
      created=$(stamp "$from" "monitor windows created")
      reached=$spawned
      helper_ms=$(ms "$spawned" "$started")
      windows_ms=$(ms "$started" "$created")
    fi
    last_frame=$(tail -n +"$((from + 1))" "$log" | grep -F "] first frame shown on monitor" |
      sed -E 's/.* at ([0-9]+) us$/\1/' | sort -n | tail -n1)
    local uploaded
    uploaded=$(tail -n +"$((from + 1))" "$log" | grep -F "] picture uploaded on monitor" |
      sed -E 's/.* at ([0-9]+) us$/\1/' | sort -n | tail -n1)
    # Without the required waits: no start delay, and the settle wait off
    # the frozen screens (the windows, opened beside it, were there sooner).
    local open_ms bare_ms spawn_ms
    open_ms=$(ms "$t_press" "$last_frame")
    spawn_ms=$(ms "$t_spawn" "$last_frame")
    bare_ms=$(ms "$((t_press + delay_us + settle_us))" "$last_frame")
    # Let the overlay settle, then drag a region (not timed).
    sleep 1
    # Where the older rows ended: each window's second frame begun (the
    # windows are drawn in turn, so the last one's waits for the others'
    # second frames); begun by now.
    local second_frame
    second_frame=$({ tail -n +"$((from + 1))" "$log" | grep -F "] second frame started on monitor" || true; } |
      sed -E 's/.* at ([0-9]+) us$/\1/' | sort -n | tail -n1)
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
    echo "bench: $row run=$i press_to_helper_ms=$(ms "$t_press" "$reached")" \
      "helper_start_ms=$helper_ms freeze_ms=$(ms "$reached" "$frozen")" \
      "windows_ms=$windows_ms frozen_to_shown_ms=$(ms "$frozen" "$shown")" \
      "first_frames_ms=$(ms "$shown" "$last_frame") of_which_uploads_ms=$(ms "$shown" "${uploaded:-$shown}")" \
      "press_to_overlay_ms=$open_ms without_waits_ms=$bare_ms from_spawn_ms=$spawn_ms" \
      "press_to_second_frames_ms=$(ms "$t_press" "${second_frame:-$last_frame}")" \
      "press_to_heard_ms=$(ms "$t_press" "$(stamp "$from" "shortcut heard")")" \
      "release_to_answer_ms=$(ms "$t_enter" "$answered") release_to_editor_ms=$enter_ms"
    opens+=("$open_ms")
    spawns+=("$spawn_ms")
    bares+=("$bare_ms")
    enters+=("$enter_ms")
    sleep 2 # the next helper started ahead warms up
  done
  [ "$hide" = true ] && [ "$kind" = warm ] && waiting_helper
  quit_app
  local goal=" goal_ms=250"
  [ "$hide" = true ] && goal=" goal_ms=600"
  [ "$kind" = cold ] && goal=""
  echo "bench: ${row}_press_to_overlay $(stats "${opens[@]}")$goal"
  echo "bench: ${row}_press_to_overlay_without_waits $(stats "${bares[@]}")"
  echo "bench: ${row}_press_to_overlay_from_spawn $(stats "${spawns[@]}")"
  echo "bench: ${row}_release_to_editor $(stats "${enters[@]}") goal_ms=300"
}

# "median_ms=… mean_ms=… min_ms=… max_ms=…" of the figures given.
stats() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1; s += $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "median_ms=%.1f mean_ms=%.1f min_ms=%.1f max_ms=%.1f", m, s / NR, v[1], v[NR] }'
}

# Quits the program and checks that no helper of it is left.
quit_app() {
  local helpers
  helpers=$(pgrep -P "$app" -f -- 'capture-helper' || true)
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=""
  local left=""
  for pid in $helpers; do
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    if kill -0 "$pid" 2>/dev/null; then
      left="$left $pid"
      kill "$pid" 2>/dev/null || true
    fi
  done
  [ -z "$left" ] || echo "capture_latency: helpers left after the program ended:$left" >&2
}

# The helper started ahead while it waits: resident memory and processor
# time over two seconds.
waiting_helper() {
  local from pid
  from=$(wc -l <"$log")
  sleep 3 # the one for the next capture starts after the last one's windows
  pid=$(pgrep -P "$app" -f -- 'capture-helper' | head -n1 || true)
  if [ -z "$pid" ]; then
    echo "capture_latency: no helper waits for the next capture" >&2
    return 0
  fi
  local rss pss private t0 t1 hz
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  # Resident counts the libraries' pages the program shares with it too;
  # its own share of them and what is its alone are shown beside.
  pss=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup")
  private=$(awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s }' "/proc/$pid/smaps_rollup")
  hz=$(getconf CLK_TCK)
  t0=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  sleep 2
  t1=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
  echo "bench: ${label}_waiting_helper rss_mb=$(mb "$rss") pss_mb=$(mb "$pss") private_mb=$(mb "$private")" \
    "goal_mb=60 cpu_percent=$(awk -v a="$t0" -v b="$t1" -v hz="$hz" 'BEGIN { printf "%.2f", (b - a) / hz / 2 * 100 }')"
}

# The video preset ("Screen Video", Ctrl+Shift+V): a region dragged, and
# from its release to the recorder toolbar's first frame on the screen.
bench_toolbar() {
  local row="${label}_recorder_toolbar"
  mkdir -p "$XDG_CONFIG_HOME/quillotype"
  printf '{"hide_while_capturing":true}\n' >"$XDG_CONFIG_HOME/quillotype/settings.json"
  local started_at
  started_at=$(wc -l <"$log")
  "$exe" 2>>"$log" &
  app=$!
  xdotool search --sync --onlyvisible --name '^Quillotype$' >/dev/null
  wait_for "$started_at" "preset shortcuts registered" 1
  sleep 3 # not timed: the first frames, and the helper started ahead
  local shows=()
  for i in $(seq 1 "$runs"); do
    xdotool mousemove 300 300
    xdotool windowfocus "$root_window"
    local from
    from=$(wc -l <"$log")
    xdotool key ctrl+shift+v
    wait_for "$from" "first frame shown on monitor" "$monitors"
    sleep 1
    xdotool mousemove 200 200 mousedown 1
    sleep 0.2
    xdotool mousemove 500 400
    sleep 0.2
    xdotool mousemove 700 600
    sleep 0.2
    local t_release bar_at shown_ms released answered handed
    released=$(wc -l <"$log")
    t_release=$(now_us)
    xdotool mouseup 1
    wait_for "$released" "recorder toolbar shown" 1
    bar_at=$(stamp "$released" "recorder toolbar shown")
    answered=$(stamp "$released" "answer ready")
    handed=$(stamp "$released" "request handed over")
    handed=${handed:-$(stamp "$released" "helper spawned")}
    shown_ms=$(ms "$t_release" "$bar_at")
    local ahead=no
    [ -n "$(stamp "$released" "session window shown")" ] && ahead=yes
    echo "bench: $row run=$i release_to_toolbar_ms=$shown_ms window_opened_ahead=$ahead" \
      "release_to_answer_ms=$(ms "$t_release" "$answered")" \
      "answer_to_request_ms=$(ms "$answered" "$handed") request_to_toolbar_ms=$(ms "$handed" "$bar_at")"
    shows+=("$shown_ms")
    # Cancel (the toolbar's last mark, an x) ends the capture. Where it is
    # depends on the toggles shown before it, so it is found on the screen:
    # the right end of the toolbar's light pixels. The pointer is moved
    # there first and the click sent a moment later, when the toolbar has
    # drawn the hover: a move and a click in one frame can miss the button.
    # A miss is tried again, with the window's place read anew.
    local tries cancelled=no
    for tries in 1 2 3; do
      sleep 0.5
      local bar geometry box X=0 Y=0 WIDTH=0 HEIGHT=0 right
      bar=$(xdotool search --onlyvisible --name '^Quillotype Recorder$' | head -n1 || true)
      [ -n "$bar" ] || continue
      geometry=$(xdotool getwindowgeometry --shell "$bar")
      eval "$(echo "$geometry" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
      # "WxH+X+Y" of what is light, on the toolbar's dark fill (the pointer
      # away, so no tooltip is drawn).
      xdotool mousemove 0 0
      sleep 0.2
      box=$(import -window "$bar" png:- 2>/dev/null |
        convert png:- -colorspace gray -threshold 60% -format '%@' info: 2>/dev/null || true)
      right=$((WIDTH - 25))
      [[ $box =~ ^([0-9]+)x[0-9]+\+([0-9]+)\+ ]] && right=$((BASH_REMATCH[1] + BASH_REMATCH[2] - 6))
      xdotool mousemove "$((X + right))" "$((Y + HEIGHT / 2))"
      sleep 0.3
      xdotool click 1
      if wait_for "$released" "answer ready" 2 5 quiet; then
        cancelled=yes
        break
      fi
    done
    if [ "$cancelled" = no ]; then
      echo "capture_latency: the toolbar's Cancel was not hit in three tries; no more toolbar runs" >&2
      break
    fi
    sleep 1
  done
  quit_app
  echo "bench: ${row}_release_to_toolbar $(stats "${shows[@]}") goal_ms=300"
}

: >"$log"
rows=${QY_CAPTURE_ROWS:-hide show hide_cold show_cold toolbar}
for r in $rows; do
  case $r in
    hide) bench_row true ;;
    show) bench_row false ;;
    hide_cold) bench_row true cold ;;
    show_cold) bench_row false cold ;;
    toolbar) bench_toolbar ;;
    *) echo "capture_latency: no row \"$r\"" >&2; exit 1 ;;
  esac
done
