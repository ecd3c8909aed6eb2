#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers and runs every test.
# Tests labelled x11 run under an Xvfb server this script starts itself.
# The fuzz targets run over their checked-in corpus when clang is present.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
. "$root/scripts/xvfb.sh"
qy_ensure_packages "${QY_BUILD_PACKAGES[@]}" "${QY_TEST_PACKAGES[@]}"

jobs=$(qy_jobs)
# Window tests wait on their X servers more than they compute, so CTest runs
# more shards at once than there are cores.
test_jobs=${QY_TEST_JOBS:-$((jobs * 2))}
qy_ccache_for_clone "$root"
start=$SECONDS
phase() { echo "test.sh: $1 took $((SECONDS - start)) s"; start=$SECONDS; }

build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQY_SANITIZE=ON -DQY_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
phase "the test build"

# The ThreadSanitizer folder (only the capture sessions' thread tests) and
# the fuzz targets build at low priority while the tests run: window tests
# leave cores idle while they wait on their servers.
tsan="$root/build/tsan"
side_log="$root/build/side-builds.log"
fuzz=0
command -v clang++-14 >/dev/null 2>&1 && fuzz=1
# A process group of its own, so a failed run stops it too.
# With the kernel's per-session scheduling groups, a new session would share
# the cores equally with the tests whatever its nice value, so the session's
# group itself is made the lowest priority.
setsid bash -c '
  set -e
  echo 19 >/proc/self/autogroup 2>/dev/null || true
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQY_SANITIZE=thread -DQY_BUILD_TESTS=ON >/dev/null
  nice -n 19 cmake --build "$2" -j "$3" --target qy_capture_thread_tests
  [ "$4" -eq 0 ] || nice -n 19 "$1/scripts/fuzz.sh" --build
' side-builds "$root" "$tsan" "$jobs" "$fuzz" >"$side_log" 2>&1 &
side_pid=$!

xvfb_pid=""
xorg_pid=""
wayland_pids=()
wayland_dir=""
cleanup() {
  kill -- "-$side_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$xorg_pid" ] && kill "$xorg_pid" 2>/dev/null || true
  local p
  for p in "${wayland_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$wayland_dir" ] && rm -rf "$wayland_dir" || true
}
trap cleanup EXIT

# The window tests' shards start X servers of their own (tests/run_shard.sh);
# this one serves the thread tests below.
qy_start_xvfb || { echo "Xvfb did not start" >&2; exit 1; }
xvfb_pid=$QY_XVFB_PID
export DISPLAY=$QY_XVFB_DISPLAY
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
  local d
  d=$(qy_wait_display "$fd" "$xorg_pid") || d=""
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

# The Wayland tests run against a headless sway with two outputs, 1280x720
# at scale 1 and right of it 1280x720 at scale 2 (640x360 logical). sway
# refuses root, so as root it runs as the system user qy-wayland (made here
# when missing); the tests reach its socket by path. With xdg-desktop-portal
# and its wlroots backend installed, a session bus of its own serves the
# screenshot portal to the portal test. Without sway those tests report
# themselves skipped. Every wait is bounded.
start_wayland_session() {
  command -v sway >/dev/null 2>&1 || { echo "sway is not installed"; return 1; }
  local user="" run=()
  if [ "$(id -u)" -eq 0 ]; then
    user=qy-wayland
    id "$user" >/dev/null 2>&1 ||
      useradd --system --user-group --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$user" || { echo "cannot create user $user"; return 1; }
    run=(setpriv --reuid="$user" --regid="$user" --clear-groups)
  fi
  wayland_dir=$(mktemp -d /tmp/qy-wayland.XXXXXX)
  cat >"$wayland_dir/config" <<'CONF'
xwayland disable
default_border none
output HEADLESS-1 mode 1280x720 position 0 0 scale 1
output HEADLESS-2 mode 1280x720 position 1280 0
CONF
  [ -n "$user" ] && chown -R "$user:" "$wayland_dir"
  chmod 700 "$wayland_dir"
  local env=(env -i PATH=/usr/bin:/bin HOME="$wayland_dir" XDG_RUNTIME_DIR="$wayland_dir"
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=2)
  (cd / && exec "${run[@]}" "${env[@]}" sway -c "$wayland_dir/config") \
    >"$build/sway.log" 2>&1 &
  wayland_pids+=($!)
  local socket="" ipc=""
  for _ in $(seq 1 100); do
    socket=$(find "$wayland_dir" -maxdepth 1 -type s -name 'wayland-*' | head -n1)
    ipc=$(find "$wayland_dir" -maxdepth 1 -type s -name 'sway-ipc.*' | head -n1)
    [ -n "$socket" ] && [ -n "$ipc" ] && break
    sleep 0.1
  done
  [ -n "$socket" ] || { echo "sway did not start (see $build/sway.log)"; return 1; }
  # The second output's scale goes through sway's own IPC, as a user sets it.
  timeout 10 swaymsg -s "$ipc" output HEADLESS-2 scale 2 >/dev/null ||
    { echo "swaymsg could not set the output scale"; return 1; }
  export QY_TEST_WAYLAND_DISPLAY="$socket" QY_TEST_WAYLAND_IPC="$ipc"
  [ -n "$user" ] && export QY_TEST_WAYLAND_USER="$user"

  local portal=/usr/libexec/xdg-desktop-portal wlr=/usr/libexec/xdg-desktop-portal-wlr
  if [ -x "$portal" ] && [ -x "$wlr" ] && command -v dbus-daemon >/dev/null 2>&1; then
    local bus="" out
    out=$(timeout 10 dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
      --address="unix:path=$wayland_dir/bus" 2>/dev/null) || out=""
    bus=$(sed -n 1p <<<"$out")
    if [ -n "$bus" ]; then
      wayland_pids+=($(sed -n 2p <<<"$out"))
      local penv=(env DBUS_SESSION_BUS_ADDRESS="$bus" WAYLAND_DISPLAY="$socket"
        XDG_RUNTIME_DIR="$wayland_dir" XDG_CURRENT_DESKTOP=sway:GNOME)
      # The wlroots backend will not start without PipeWire (for screen casts).
      if command -v pipewire >/dev/null 2>&1; then
        "${penv[@]}" pipewire >"$build/pipewire.log" 2>&1 &
        wayland_pids+=($!)
        for _ in $(seq 1 100); do
          [ -S "$wayland_dir/pipewire-0" ] && break
          sleep 0.1
        done
      fi
      "${penv[@]}" "$wlr" -r >"$build/xdpw.log" 2>&1 &
      wayland_pids+=($!)
      # The portal's Screenshot needs an Access backend besides the
      # wlroots one: GTK's, shown on the same compositor.
      local gtk=/usr/libexec/xdg-desktop-portal-gtk names=(wlr)
      if [ -x "$gtk" ]; then
        "${penv[@]}" GDK_BACKEND=wayland "$gtk" -r >"$build/xdp-gtk.log" 2>&1 &
        wayland_pids+=($!)
        names+=(gtk)
      fi
      # The portal looks for its backends once, at start.
      local n
      for n in "${names[@]}"; do
        for _ in $(seq 1 100); do
          DBUS_SESSION_BUS_ADDRESS="$bus" timeout 5 dbus-send --session --print-reply \
            --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
            string:org.freedesktop.impl.portal.desktop.$n 2>/dev/null | grep -q 'boolean true' && break
          sleep 0.1
        done
      done
      "${penv[@]}" "$portal" -r >"$build/xdp.log" 2>&1 &
      wayland_pids+=($!)
      export QY_TEST_WAYLAND_BUS="$bus"
    else
      echo "no session bus for the screenshot portal, so the portal test will report itself skipped"
    fi
  else
    echo "xdg-desktop-portal-wlr is not installed, so the portal test will report itself skipped"
  fi
}
start_wayland_session ||
  echo "  so the Wayland capture tests will report themselves skipped"

# The audio tests record from a PulseAudio server of their own (its null
# sink's monitor is the system audio); without it they report themselves
# skipped. Stopped by its PID at exit.
. "$root/scripts/pulse.sh"
trap 'qy_stop_pulse; cleanup' EXIT
qy_start_pulse || echo "  so the PulseAudio tests will report themselves skipped"

# The real text-recognition models, for the recognition tests.
export QUILLOTYPE_OCR_MODELS=$("$root/scripts/ocr-models.sh")
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# No test is run again, except the window-manager cases (once, with a short
# limit; tests/run_shard.sh): a flaky test fails the run. The limit catches a
# shard that hangs: the longest take about 400 s on two or eight cores, and
# over 600 s when other work shares the machine.
status=0
(cd "$build" && ctest --output-on-failure -j "$test_jobs" --timeout 1200) || status=$?
grep -h '^qy-retry:' "$build/Testing/Temporary/LastTest.log" 2>/dev/null || true
phase "the tests"
[ $status -eq 0 ] || exit $status

# The capture sessions' threads under ThreadSanitizer (built above, while the
# tests ran; the x11 half runs on the Xvfb above).
wait "$side_pid" || { tail -n 60 "$side_log"; echo "the thread-test or fuzz build failed" >&2; exit 1; }
phase "waiting for the thread-test and fuzz builds"
# The feed's read-error test checks debug lines, which in this one binary go
# to the sink of the suite that installed it first; it runs in full above.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
  "$tsan/tests/qy_capture_thread_tests" \
  --gtest_filter=-WebcamFeed.ReadErrorsAreLoggedAndRetriedAndBadFramesSkipped
phase "the thread tests"

if [ $fuzz -eq 1 ]; then
  "$root/scripts/fuzz.sh" --smoke
  phase "the fuzz smoke run"
fi
