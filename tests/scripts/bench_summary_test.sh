#!/usr/bin/env bash
# The benchmark summary over a captured run with mixed counters, option
# suffixes, repetitions, time units and a skipped row.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
diff -u "$here/bench_summary.expected" <("$here/../../scripts/bench_summary.sh" "$here/bench_summary.json")
