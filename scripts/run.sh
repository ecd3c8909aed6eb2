#!/usr/bin/env bash
# Installs what is missing, builds an optimised Quillotype and starts it.
# Arguments are passed on to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
qy_ensure_packages "${QY_BUILD_PACKAGES[@]}"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQY_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target quillotype -j "$(qy_jobs)"
exec "$build/src/app/quillotype" "$@"
