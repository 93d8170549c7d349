#!/usr/bin/env bash
# tools/timed.sh NAME COMMAND...: runs COMMAND, then prints how long the
# phase NAME took: wall time, and the processor time of everything it ran
# (which, unlike the wall time, does not grow when other work shares the
# machine). With QUORVANE_PHASE_LOG set, also appends
# "NAME<TAB>wall s<TAB>cpu s<TAB>ok|failed" to that file (tools/run-tests.sh
# prints the table at the end). The exit status is COMMAND's.
set -uo pipefail
name="$1"
shift
start=$(date +%s.%N)
"$@"
status=$?
secs=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
# `times` (run in this shell, not a subshell): this shell's, then its
# children's user and system time, as "1m2.345s".
tmp=$(mktemp)
times >"$tmp"
cpu=$(awk 'NR == 2 {
  t = 0
  for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
  printf "%.1f", t }' "$tmp")
rm -f "$tmp"
if ((status == 0)); then
  result=ok
  echo "-- phase \"$name\": ${secs} s (processor time ${cpu} s)"
else
  result=failed
  echo "-- phase \"$name\": ${secs} s (processor time ${cpu} s), failed (exit $status)"
fi
if [[ -n "${QUORVANE_PHASE_LOG:-}" ]]; then
  mkdir -p "$(dirname "$QUORVANE_PHASE_LOG")"
  printf '%s\t%s\t%s\t%s\n' "$name" "$secs" "$cpu" "$result" >>"$QUORVANE_PHASE_LOG"
fi
exit "$status"
