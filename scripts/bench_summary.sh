#!/usr/bin/env bash
# Reads Google Benchmark's JSON output and prints one "bench:" line per figure.
# A benchmark named "NAME/ours" is paired with "NAME/peer:PEER" of the same
# run, whatever Google Benchmark appends after the role ("/real_time",
# "/iterations:N", ...); arguments after the role stay part of the pair's name.
#   bench: NAME ours_ms=X peer=PEER peer_ms=Y ratio=X/Y [COUNTER=V ...]
#   bench: NAME ours_ms=X [COUNTER=V ...]        (ours without a peer)
#   bench: NAME peer=PEER peer_ms=Y [...]        (a peer without ours)
#   bench: NAME ms=X [...]                       (a row with no role)
#   bench: NAME error=MESSAGE                    (the benchmark skipped itself)
# Counters of the peer row are printed with a "peer_" prefix. With
# repetitions, the median is reported.
# Usage: scripts/bench_summary.sh FILE.json
set -euo pipefail
json=${1:?usage: bench_summary.sh FILE.json}

# One tab-separated row per benchmark run: name, milliseconds, error, counters.
jq -r '
  def ms:
    if .time_unit == "ns" then .real_time / 1e6
    elif .time_unit == "us" then .real_time / 1e3
    elif .time_unit == "s" then .real_time * 1e3
    else .real_time end;
  def standard: [
    "name", "family_index", "per_family_instance_index", "run_name", "run_type",
    "repetitions", "repetition_index", "threads", "iterations", "real_time",
    "cpu_time", "time_unit", "aggregate_name", "aggregate_unit",
    "error_occurred", "error_message", "label", "skipped", "skip_message"];
  def counters:
    [to_entries[] | select(.key as $k | standard | index($k) | not)
     | select(.value | type == "number")
     | "\(.key)=\(.value | if . == floor then tostring else (. * 1000 | round / 1000 | tostring) end)"]
    | join(" ");
  .benchmarks
  | group_by(.run_name // .name)
  | map(
      (map(select(.run_type == "aggregate" and .aggregate_name == "median")) | last)
      // (map(select(.run_type != "aggregate")) | last))
  | sort_by(.family_index // 0, .per_family_instance_index // 0)
  | .[]
  | [(.run_name // .name),
     (if (.error_occurred // false) or ((.skipped // "") | tostring | test("skip|error"))
      then "" else (ms | tostring) end),
     ((.error_message // .skip_message // "") | gsub("[\t\n]"; " ")),
     counters]
  | @tsv
' "$json" | awk -F'\t' '
  # Suffixes Google Benchmark adds from the benchmark options, not from its
  # arguments: they are not part of the figure name.
  function option_part(p) {
    return p == "real_time" || p == "process_time" || p == "manual_time" ||
           p ~ /^(iterations|repeats|threads|min_time|min_warmup_time):/
  }
  function with_prefix(list, prefix,    n, i, item, out) {
    n = split(list, item, " ")
    out = ""
    for (i = 1; i <= n; i++) out = out " " prefix item[i]
    return out
  }
  {
    n = split($1, part, "/")
    role = ""; key = ""
    for (i = 1; i <= n; i++) {
      if (role == "" && (part[i] == "ours" || part[i] ~ /^peer:/)) { role = part[i]; continue }
      if (role != "" && option_part(part[i])) continue
      key = key (key == "" ? "" : "/") part[i]
    }
    if (!(key in seen)) { seen[key] = 1; order[++count] = key }
    if ($2 == "") { error[key] = (error[key] == "" ? "" : error[key] "; ") $1 ": " $3; next }
    if (role == "ours") { ours[key] = $2; ours_counters[key] = $4 }
    else if (role != "") { peer[key] = substr(role, 6); peer_ms[key] = $2; peer_counters[key] = $4 }
    else { lone[key] = $2; lone_counters[key] = $4 }
  }
  END {
    for (i = 1; i <= count; i++) {
      k = order[i]
      if (k in ours && k in peer_ms)
        printf "bench: %s ours_ms=%.3f peer=%s peer_ms=%.3f ratio=%.2f%s%s\n", k, ours[k], peer[k],
          peer_ms[k], (peer_ms[k] > 0 ? ours[k] / peer_ms[k] : 0),
          with_prefix(ours_counters[k], ""), with_prefix(peer_counters[k], "peer_")
      else if (k in ours)
        printf "bench: %s ours_ms=%.3f%s\n", k, ours[k], with_prefix(ours_counters[k], "")
      else if (k in peer_ms)
        printf "bench: %s peer=%s peer_ms=%.3f%s\n", k, peer[k], peer_ms[k],
          with_prefix(peer_counters[k], "peer_")
      if (k in lone)
        printf "bench: %s ms=%.3f%s\n", k, lone[k], with_prefix(lone_counters[k], "")
      if (k in error)
        printf "bench: %s error=%s\n", k, error[k]
    }
  }'
