#!/usr/bin/env bash
# tools/timed.sh NAME COMMAND...: runs COMMAND, then prints how long the
# phase NAME took. With QUORVANE_PHASE_LOG set, also appends
# "NAME<TAB>seconds<TAB>ok|failed" to that file (tools/run-tests.sh prints
# the table at the end). The exit status is COMMAND's.
set -uo pipefail
name="$1"
shift
start=$(date +%s.%N)
"$@"
status=$?
secs=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
if ((status == 0)); then
  result=ok
  echo "-- phase \"$name\": ${secs} s"
else
  result=failed
  echo "-- phase \"$name\": ${secs} s, failed (exit $status)"
fi
if [[ -n "${QUORVANE_PHASE_LOG:-}" ]]; then
  mkdir -p "$(dirname "$QUORVANE_PHASE_LOG")"
  printf '%s\t%s\t%s\n' "$name" "$secs" "$result" >>"$QUORVANE_PHASE_LOG"
fi
exit "$status"
