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

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)

if command -v clang++-14 >/dev/null 2>&1; then
  "$root/scripts/fuzz.sh" --smoke
fi
