#!/usr/bin/env bash
# Fails when a lower library includes a higher one's header: core includes
# nothing of capture, ocr or app; capture and ocr include nothing of app.
# Inside core each folder includes only itself and the folders below it.
# Usage: check_layers.sh SRC_DIR
set -euo pipefail
src=${1:?usage: check_layers.sh SRC_DIR}
status=0
check() {
  local lib=$1 forbidden=$2
  [ -d "$src/$lib" ] || return 0
  local hits
  hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($forbidden)/" \
    --include='*.hpp' --include='*.cpp' --include='*.h' "$src/$lib" || true)
  if [ -n "$hits" ]; then
    echo "$lib includes headers of a higher library:"
    echo "$hits"
    status=1
  fi
}
check core 'capture|ocr|app'
check capture 'app'
check ocr 'app'

# The folders of core from the bottom up, each with what it may include.
# A folder not listed here sits above all of them: nothing listed may
# include it.
core_order=(
  'basics:'
  'json:basics'
  'model:basics json'
  'render:basics json model'
  'imageops:basics json model render'
  'formats:basics json model render'
  'export:basics json model render formats'
  'library:basics json model render formats export'
)
check_core_order() {
  local core=$src/core entry dir allowed hits
  [ -d "$core" ] || return 0
  hits=$(find "$core" -maxdepth 1 -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) | sort)
  if [ -n "$hits" ]; then
    echo "core has modules outside its layer folders:"
    echo "$hits"
    status=1
  fi
  for entry in "${core_order[@]}"; do
    dir=${entry%%:*}
    allowed="$dir ${entry#*:}"
    [ -d "$core/$dir" ] || continue
    hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]core/[^/\">]+/" \
      --include='*.hpp' --include='*.cpp' --include='*.h' "$core/$dir" |
      awk -v allowed=" $allowed " '{
        match($0, /include[[:space:]]*[<"]core\/[^\/">]+\//)
        folder = substr($0, RSTART, RLENGTH - 1); sub(/.*core\//, "", folder)
        if (index(allowed, " " folder " ") == 0) print
      }' || true)
    if [ -n "$hits" ]; then
      echo "core/$dir includes a higher folder of core (it may include: $allowed):"
      echo "$hits"
      status=1
    fi
  done
}
check_core_order

[ "$status" -eq 0 ] && echo "layering: every include points down"
exit "$status"
