#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers and runs every test.
# Tests labelled x11 run under an Xvfb server this script starts itself.
# The fuzz targets run over their checked-in corpus when clang is present.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
qy_ensure_packages "${QY_BUILD_PACKAGES[@]}" "${QY_TEST_PACKAGES[@]}"

jobs=$(qy_jobs)
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQY_SANITIZE=ON -DQY_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"

xvfb_pid=""
xorg_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$xorg_pid" ] && kill "$xorg_pid" 2>/dev/null || true
}
trap cleanup EXIT

# Window-manager and window tests wait on other processes (openbox, the X
# server); on a loaded machine one can miss its wait, so a failing test is
# run again, up to three times in all, before the run counts it as failed.
# Xvfb picks a free display number itself and writes it to us, so two runs
# at once (or a developer's own X session) never share a server.
displayfd=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$displayfd" >/dev/null 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 1 100); do
  display=$(tr -d '[:space:]' <"$displayfd")
  [ -n "$display" ] && [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
rm -f "$displayfd"
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
export LIBGL_ALWAYS_SOFTWARE=1

# Xvfb keeps one monitor whatever RandR is told, so the two-monitor capture
# tests get an Xorg server with the dummy video driver, its 2048x768 screen
# split into two RandR monitors. Without it those tests report themselves
# skipped.
start_two_monitor_server() {
  command -v Xorg >/dev/null 2>&1 || { echo "Xorg is not installed"; return 1; }
  local fd log
  fd=$(mktemp)
  log="$build/xorg-dummy.log"
  # Xorg refuses a -config path outside its own folders unless run as root.
  [ "$(id -u)" -eq 0 ] || { echo "Xorg with a test config needs root"; return 1; }
  Xorg -noreset -nolisten tcp -displayfd 3 -config "$root/tests/capture/fixtures/xorg-dummy.conf" \
    -logfile "$log" 3>"$fd" >/dev/null 2>&1 &
  xorg_pid=$!
  local d=""
  for _ in $(seq 1 100); do
    d=$(tr -d '[:space:]' <"$fd")
    [ -n "$d" ] && [ -e "/tmp/.X11-unix/X$d" ] && break
    kill -0 "$xorg_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$fd"
  [ -n "$d" ] || { echo "Xorg did not start (see $log)"; return 1; }
  DISPLAY=":$d" xrandr --output DUMMY0 --mode 1024x768 --primary &&
    DISPLAY=":$d" xrandr --fb 2048x768 &&
    DISPLAY=":$d" xrandr --setmonitor LEFT 1024/270x768/200+0+0 DUMMY0 &&
    DISPLAY=":$d" xrandr --setmonitor RIGHT 1024/270x768/200+1024+0 none ||
    { echo "xrandr could not split the screen"; return 1; }
  export QY_TEST_TWO_MONITOR_DISPLAY=":$d"
}
start_two_monitor_server ||
  echo "  so the two-monitor capture tests will report themselves skipped"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:3)

if command -v clang++-14 >/dev/null 2>&1; then
  "$root/scripts/fuzz.sh" --smoke
fi
