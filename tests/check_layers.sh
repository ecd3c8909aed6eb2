#!/usr/bin/env bash
# Fails when a lower library includes a higher one's header: core includes
# nothing of capture, ocr or app; capture and ocr include nothing of app.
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
[ "$status" -eq 0 ] && echo "layering: every include points down"
exit "$status"
