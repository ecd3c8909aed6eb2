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
# The text-recognition models: built once per machine, copied into the
# program's model folder when it has none (no server publishes them).
models=$("$root/scripts/ocr-models.sh")
model_dir=${QUILLOTYPE_OCR_MODELS:-}
if [ -z "$model_dir" ]; then
  cache=${XDG_CACHE_HOME:-}
  case "$cache" in /*) ;; *) cache="$HOME/.cache" ;; esac
  model_dir="$cache/quillotype/ocr-models"
fi
for f in text-detection.onnx text-recognition.onnx; do
  if [ ! -f "$model_dir/$f" ]; then
    mkdir -p "$model_dir"
    cp "$models/$f" "$model_dir/$f.tmp" && mv "$model_dir/$f.tmp" "$model_dir/$f"
  fi
done
cp -n "$models/NOTICE" "$model_dir/NOTICE" 2>/dev/null || true
exec "$build/src/app/quillotype" "$@"
