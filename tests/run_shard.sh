#!/usr/bin/env bash
# Runs one shard of a GoogleTest binary for CTest and names its failing
# cases, including one that crashed or hung (the last case started and never
# finished).
#   run_shard.sh [--xvfb] [--retry SECONDS] -- TEST_BINARY ARGS...
# --xvfb     the shard gets an Xvfb of its own (1920x1080x24), so window tests
#            of several shards run at once without sharing focus or frames
# --retry S  every attempt is cut after S seconds, and failing cases are run
#            once more; a case that passes only then is reported with
#            "qy-retry:" (scripts/test.sh lists them at the end)
# Exits 77 (CTest's skip code here) when every case of the shard skipped.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
xvfb=0
retry=""
while [ $# -gt 0 ]; do
  case $1 in
    --xvfb) xvfb=1 ;;
    --retry) retry=$2; shift ;;
    --) shift; break ;;
    *) echo "run_shard.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

log=$(mktemp)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -f "$log"
}
trap cleanup EXIT
if [ $xvfb -eq 1 ]; then
  . "$here/../scripts/xvfb.sh"
  qy_start_xvfb || { echo "run_shard.sh: Xvfb did not start" >&2; exit 1; }
  xvfb_pid=$QY_XVFB_PID
  export DISPLAY=$QY_XVFB_DISPLAY
fi

# attempt ARGS...: runs the binary once, its output both shown and kept.
attempt() {
  if [ -n "$retry" ]; then
    timeout -k 5 "$retry" "$@" 2>&1 | tee "$log"
  else
    "$@" 2>&1 | tee "$log"
  fi
  return "${PIPESTATUS[0]}"
}

# failed_cases: the cases the last attempt reported failed or left unfinished.
failed_cases() {
  {
    sed -n 's/^\[  FAILED  \] \([^ ,]*\).* ([0-9]* ms)$/\1/p' "$log"
    # A case that started and neither passed, failed nor skipped crashed or hung.
    awk '/^\[ RUN      \]/ { run = $4 } /^\[       OK \]|^\[  FAILED  \]|^\[  SKIPPED \]/ { run = "" }
         END { if (run != "") print run }' "$log"
  } | sort -u
}

attempt "$@"
status=$?
if [ $status -ne 0 ]; then
  cases=$(failed_cases | tr '\n' ' ')
  echo "qy-shard: exit status $status; failing cases: ${cases:-(none named: the binary failed outside a case)}"
  if [ -n "$retry" ]; then
    filter=$(failed_cases | paste -sd: -)
    exe=$1
    shift
    args=()
    for a in "$@"; do
      case $a in --gtest_filter=*) ;; *) args+=("$a") ;; esac
    done
    [ -n "$filter" ] && args+=("--gtest_filter=$filter")
    echo "qy-shard: running the failing cases once more"
    attempt "$exe" "${args[@]}"
    status=$?
    if [ $status -eq 0 ]; then
      echo "qy-retry: passed only on the second attempt: $cases"
    else
      echo "qy-shard: still failing: $(failed_cases | tr '\n' ' ')"
    fi
  fi
  exit $status
fi
if grep -q '^\[  PASSED  \] 0 tests' "$log" && grep -q '^\[  SKIPPED \]' "$log"; then
  exit 77
fi
exit 0
