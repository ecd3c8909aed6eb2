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


# Inside capture: each folder, and each file at its top, has a level and
# includes only its own level or lower ones. At the bottom the capture
# vocabulary (monitor and window records, the grabbed frame and its pool)
# and the modules that need nothing of capture (stitching, GIF encoding); then the display servers (session,
# X11, Wayland, the Backend seam and its construction); then the screen
# queries built on them (monitors, windows, pointer, region grabbing); then
# video (recording, encoding, editing); then the modules that drive grabs
# (panoramic and step capture). An unplaced file fails, so a new one is
# placed on purpose.
capture_level() {
  case $1 in
    types.hpp | stitch.hpp | stitch.cpp | stitch_result.cpp | gif.hpp | gif.cpp | \
    frame_pool.hpp | frame_pool.cpp | screen_frame.hpp | screen_frame.cpp) echo 1 ;;
    platform) echo 2 ;;
    screen) echo 3 ;;
    video) echo 4 ;;
    panoramic.hpp | panoramic.cpp | step_capture.hpp | step_capture.cpp) echo 5 ;;
    *) echo 0 ;;
  esac
}
check_capture_order() {
  local capture=$src/capture
  [ -d "$capture" ] || return 0
  local file part level line target tlevel
  while IFS= read -r file; do
    part=${file#"$capture"/}
    part=${part%%/*}
    level=$(capture_level "$part")
    if [ "$level" -eq 0 ]; then
      echo "capture/$part has no level in capture's order (tests/check_layers.sh)"
      status=1
      continue
    fi
    while IFS= read -r line; do
      target=${line#*\"capture/}
      target=${target%%\"*}
      target=${target%%/*}
      tlevel=$(capture_level "$target")
      if [ "$tlevel" -eq 0 ] || [ "$tlevel" -gt "$level" ]; then
        echo "capture/$part (level $level) includes capture/$target (level $tlevel): ${file#"$src"/}: $line"
        status=1
      fi
    done < <(grep -hE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"capture/' "$file" || true)
  done < <(find "$capture" -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) | sort)
}
check_capture_order

# Inside the app: each folder has a level and includes only its own level or
# lower ones: the frame layer, the shell, the capture helper, the shared
# vocabulary (commands, dialogs as data, menu entries), the editor and the
# video document, the model (state, tabs, commands, jobs; no window), the
# window's panels, menus and library sidebar, its dialogs, and the
# application in its window with the program's start. A folder without a level fails, so a new one is placed
# on purpose.
app_level() {
  case $1 in
    frame) echo 1 ;;
    shell) echo 2 ;;
    capture) echo 3 ;;
    vocabulary) echo 4 ;;
    editor | video) echo 5 ;;
    model) echo 6 ;;
    panels | menus | library) echo 7 ;;
    dialogs) echo 8 ;;
    application | command_line.hpp | command_line.cpp) echo 9 ;;
    main.cpp) echo 10 ;;
    *) echo 0 ;;
  esac
}
check_app_order() {
  local app=$src/app
  [ -d "$app" ] || return 0
  local file part level line target tlevel
  while IFS= read -r file; do
    part=${file#"$app"/}
    part=${part%%/*}
    level=$(app_level "$part")
    if [ "$level" -eq 0 ]; then
      echo "app/$part has no level in the app's order (tests/check_layers.sh)"
      status=1
      continue
    fi
    while IFS= read -r line; do
      target=${line#*\"app/}
      target=${target%%\"*}
      target=${target%%/*}
      tlevel=$(app_level "$target")
      if [ "$tlevel" -eq 0 ] || [ "$tlevel" -gt "$level" ]; then
        echo "app/$part (level $level) includes app/$target (level $tlevel): ${file#"$src"/}: $line"
        status=1
      fi
    done < <(grep -hE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"app/' "$file" || true)
  done < <(find "$app" -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) | sort)
}
check_app_order

# Inside the model: the parts the model object composes (tabs, sharing,
# autosave, text recognition, file requests, capture intake, jobs, ports)
# sit below it. Their headers name the model only by a forward declaration,
# never by including app_model.hpp, so a part reads and builds on its own
# and a new part's state has one obvious home.
check_model_parts() {
  local model=$src/app/model hits
  [ -d "$model" ] || return 0
  hits=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"app/model/app_model\.hpp"' \
    "$model"/*.hpp 2>/dev/null | grep -v '^[^:]*/app_model\.hpp:' || true)
  if [ -n "$hits" ]; then
    echo "a part of the model includes the model object (forward-declare AppModel instead):"
    echo "$hits"
    status=1
  fi
}
check_model_parts

# No circle among the app's headers: tsort refuses an include graph with a
# loop.
check_app_cycles() {
  [ -d "$src/app" ] || return 0
  local file rel target loops
  loops=$(
    while IFS= read -r file; do
      rel=app/${file#"$src"/app/}
      echo "$rel $rel"
      grep -hE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"app/[^"]+\.hpp"' "$file" |
        sed -E 's/.*"(app\/[^"]+)".*/\1/' | while IFS= read -r target; do echo "$rel $target"; done
    done < <(find "$src/app" -type f -name '*.hpp' | sort) | tsort 2>&1 >/dev/null || true
  )
  if [ -n "$loops" ]; then
    echo "the app's headers include each other in a circle:"
    echo "$loops"
    status=1
  fi
}
check_app_cycles

# OpenGL is the frame layer's: nothing else in the app includes it.
check_gl_in_frame() {
  [ -d "$src/app" ] || return 0
  local hits
  hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](GL/|app/frame/gl\.hpp)' \
    --include='*.hpp' --include='*.cpp' --include='*.h' "$src/app" | grep -v "^$src/app/frame/" || true)
  if [ -n "$hits" ]; then
    echo "OpenGL outside the frame layer:"
    echo "$hits"
    status=1
  fi
}
check_gl_in_frame
[ "$status" -eq 0 ] && echo "layering: every include points down"
exit "$status"
