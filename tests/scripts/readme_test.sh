#!/usr/bin/env bash
# The README as a newcomer reads it: exactly the two set-up commands, and a
# list of limits that holds limits only, one line each.
set -euo pipefail
readme=${1:?usage: readme_test.sh README.md}
status=0
complain() { echo "README: $*"; status=1; }

commands=$(awk '/^## Set-up/{on=1; next} /^## /{on=0} on && /^    /' "$readme" | awk '{print $1}')
[ "$commands" = $'scripts/run.sh\nscripts/test.sh' ] ||
  complain "the set-up commands are not exactly scripts/run.sh and scripts/test.sh: $commands"

limits=$(awk '/^## What it does not do/{on=1; next} /^## /{on=0} on && NF' "$readme")
[ -n "$limits" ] || complain "no \"What it does not do (yet)\" section"
while IFS= read -r line; do
  case $line in
    "- "*) ;;
    *) complain "a limit runs over more than one line or is not a list item: $line"; continue ;;
  esac
  # A limit says what is missing.
  grep -qE "(^- (No|On .* without)|does not|not built|cannot|unless)" <<<"$line" ||
    complain "not a limit: $line"
done <<<"$limits"
exit $status
