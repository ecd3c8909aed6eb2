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
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# A private display number so a developer's own X session is never touched.
display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done
export DISPLAY="$display"
export LIBGL_ALWAYS_SOFTWARE=1

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)

if command -v clang++-14 >/dev/null 2>&1; then
  "$root/scripts/fuzz.sh" --smoke
fi
