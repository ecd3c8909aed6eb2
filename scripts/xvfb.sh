# Starting the X servers the tests and benchmarks run on; sourced, not run.

# qy_wait_display FD_FILE PID: waits (at most 10 s) until the server PID has
# written its display number to FD_FILE and its socket exists, and prints
# the number. Fails when the server exits first or never comes up.
qy_wait_display() {
  local file=$1 pid=$2 d
  for _ in $(seq 1 100); do
    d=$(tr -d '[:space:]' <"$file")
    [ -n "$d" ] && [ -e "/tmp/.X11-unix/X$d" ] && { echo "$d"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# qy_start_xvfb [WxHxDEPTH [N]]: starts an Xvfb (1920x1080x24 by default,
# on display N when given) and
# sets QY_XVFB_PID and QY_XVFB_DISPLAY (":N"). Xvfb picks a free display
# number itself and writes it back, so two runs at once (or a developer's own
# X session) never share a server. -noreset: between two clients the server
# may have none, and a server that resets then refuses the next connection
# for a moment. The caller kills QY_XVFB_PID when done; a server that did
# not come up is killed here.
qy_start_xvfb() {
  local screen=${1:-1920x1080x24} fd d
  fd=$(mktemp)
  Xvfb ${2:+":$2"} -noreset -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$fd" >/dev/null 2>&1 &
  QY_XVFB_PID=$!
  QY_XVFB_DISPLAY=""
  if ! d=$(qy_wait_display "$fd" "$QY_XVFB_PID"); then
    kill "$QY_XVFB_PID" 2>/dev/null || true
    rm -f "$fd"
    return 1
  fi
  rm -f "$fd"
  QY_XVFB_DISPLAY=":$d"
}
