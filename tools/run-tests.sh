#!/usr/bin/env bash
# Runs every test suite: unit tests (ctest), page script tests and UI tests
# (node), and the desktop tests under a virtual display.
#
# The suites that do not depend on each other and use no display (unit
# tests, page script tests, UI unit tests) run side by side, each into its
# own log file under <build>/test-logs/, printed whole when the suite ends.
# The UI browser tests and the desktop tests then run one after the other
# with nothing beside them: they wait on real pages and windows.
#
# Usage: tools/run-tests.sh [build folder]. The exit status is not 0 when
# any suite failed. Ends with the time of every phase (those of `make`
# before it too, read from QUORVANE_PHASE_LOG; see tools/timed.sh).
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
cd "$here"
[[ "$build" == /* ]] || build="$here/$build"
export QUORVANE_BUILD="$build"
logs="$QUORVANE_BUILD/test-logs"
rm -rf "$logs"
mkdir -p "$logs"
if [[ -z "${QUORVANE_PHASE_LOG:-}" ]]; then
  export QUORVANE_PHASE_LOG="$logs/phase-times.txt"
fi
timed="$here/tools/timed.sh"
cores=$(nproc)
started=$(date +%s.%N)

declare -A pid_suite=() suite_status=()
suites=()

# suite NAME COMMAND...: starts the suite in the background, its output to
# test-logs/NAME.log.
suite() {
  local name="$1"
  shift
  suites+=("$name")
  "$timed" "$name" "$@" >"$logs/$name.log" 2>&1 </dev/null &
  pid_suite[$!]="$name"
}

# Waits for the running suites; prints each one's log as it ends.
finish() {
  local pid status name
  while ((${#pid_suite[@]})); do
    wait -n -p pid "${!pid_suite[@]}"
    status=$?
    name="${pid_suite[$pid]}"
    unset "pid_suite[$pid]"
    suite_status[$name]=$status
    echo
    echo "== $name: $( ((status == 0)) && echo passed || echo "FAILED (exit $status)")"
    # ctest pads every line to its longest test name with dots.
    sed -E 's/ \.{4,}/ .../' "$logs/$name.log"
  done
}

# ---- side by side. On a small machine the suites share the cores: each
# runs at most as many processes as there are cores.
suite "unit tests" ctest --test-dir "$build" --output-on-failure -j "$cores"
if [[ -f tests/page/package.json ]]; then
  page_jobs=$((cores < 4 ? cores : 4))
  suite "page script tests" sh -c 'cd tests/page && exec node --test --test-concurrency="$1" ./*/*.test.mjs' - "$page_jobs"
fi
if [[ -f ui/package.json ]]; then
  ui_jobs=$((cores > 2 ? cores - 1 : 1))
  suite "ui unit tests" sh -c 'cd ui && exec npm run --silent test:unit -- --maxWorkers="$1" --minWorkers=1' - "$ui_jobs"
fi
finish

# ---- one at a time, alone.
alone() {
  local name="$1"
  shift
  suites+=("$name")
  echo
  echo "== $name"
  "$timed" "$name" "$@"
  suite_status[$name]=$?
}
if [[ -f ui/package.json ]]; then
  alone "ui browser tests" sh -c 'cd ui && exec npm run --silent test:browser'
fi
if compgen -G "tests/shell/*.test.mjs" >/dev/null; then
  alone "desktop tests" sh -c 'cd tests/shell && exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node --test --test-concurrency=1 ./*.test.mjs'
fi

secs=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
tmp=$(mktemp)
times >"$tmp"
cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
  printf "%.1f", t }' "$tmp")
rm -f "$tmp"
printf '%s\t%s\t%s\t%s\n' "all test suites" "$secs" "$cpu" "-" >>"$QUORVANE_PHASE_LOG"

echo
echo "== phase times (the first three test suites ran side by side; $cores cores)"
awk -F'\t' 'BEGIN { printf "  %-22s %9s %14s\n", "phase", "wall s", "processor s" }
  { printf "  %-22s %9s %14s  %s\n", $1, $2, $3, ($4 == "-" || $4 == "ok" ? "" : $4) }' "$QUORVANE_PHASE_LOG"

failed=()
for name in "${suites[@]}"; do
  [[ ${suite_status[$name]} -eq 0 ]] || failed+=("$name")
done
echo
if ((${#failed[@]})); then
  echo "SOME TEST SUITES FAILED: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')"
  exit 1
fi
echo "all test suites passed"
