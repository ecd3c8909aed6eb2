# Starting the PulseAudio server the audio tests record from; sourced, not run.

# qy_start_pulse: starts a PulseAudio server of our own, in folders of its
# own (so it never meets a desktop's server or another run's), with a null
# sink "qy_speakers" whose monitor stands for the system audio, and exports
# PULSE_SERVER. Sets QY_PULSE_PID and QY_PULSE_DIR; qy_stop_pulse kills the
# server by its PID and removes the folder. As root the server warns that it
# is not meant to run so, and runs.
qy_start_pulse() {
  QY_PULSE_PID=""
  QY_PULSE_DIR=""
  command -v pulseaudio >/dev/null 2>&1 || { echo "pulseaudio is not installed"; return 1; }
  QY_PULSE_DIR=$(mktemp -d /tmp/qy-pulse.XXXXXX)
  mkdir -m 700 "$QY_PULSE_DIR/runtime" "$QY_PULSE_DIR/state"
  (cd / && exec env HOME="$QY_PULSE_DIR" XDG_RUNTIME_DIR="$QY_PULSE_DIR/runtime" \
    PULSE_RUNTIME_PATH="$QY_PULSE_DIR/runtime" PULSE_STATE_PATH="$QY_PULSE_DIR/state" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L module-native-protocol-unix -L "module-null-sink sink_name=qy_speakers") \
    >"$QY_PULSE_DIR/log" 2>&1 &
  QY_PULSE_PID=$!
  local socket="$QY_PULSE_DIR/runtime/native"
  for _ in $(seq 1 100); do
    [ -S "$socket" ] && break
    kill -0 "$QY_PULSE_PID" 2>/dev/null || break
    sleep 0.1
  done
  if ! [ -S "$socket" ] || ! PULSE_SERVER="unix:$socket" timeout 10 pactl info >/dev/null 2>&1; then
    echo "pulseaudio did not start:" >&2
    cat "$QY_PULSE_DIR/log" >&2
    qy_stop_pulse
    return 1
  fi
  export PULSE_SERVER="unix:$socket"
}

qy_stop_pulse() {
  [ -n "${QY_PULSE_PID:-}" ] && kill "$QY_PULSE_PID" 2>/dev/null || true
  [ -n "${QY_PULSE_PID:-}" ] && wait "$QY_PULSE_PID" 2>/dev/null || true
  [ -n "${QY_PULSE_DIR:-}" ] && rm -rf "$QY_PULSE_DIR" || true
  QY_PULSE_PID=""
  QY_PULSE_DIR=""
}
