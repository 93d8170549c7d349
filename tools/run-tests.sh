#!/usr/bin/env bash
# Runs every test suite: unit tests (ctest), page script tests and UI tests
# (node), and the desktop tests under a virtual display.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
cd "$here"
export QUORVANE_BUILD="$here/$build"
failed=0
step() { echo; echo "== $*"; }

step "unit tests"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || failed=1

if [[ -f tests/page/package.json ]]; then
  step "page script tests"
  (cd tests/page && node --test --test-concurrency=4 ./*.test.mjs) || failed=1
fi

if [[ -f ui/package.json ]]; then
  step "ui tests"
  (cd ui && npm run --silent test) || failed=1
fi

if compgen -G "tests/shell/*.test.mjs" >/dev/null; then
  step "desktop tests"
  (cd tests/shell && xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node --test --test-concurrency=1 ./*.test.mjs) || failed=1
fi

echo
if ((failed)); then echo "SOME TEST SUITES FAILED"; exit 1; fi
echo "all test suites passed"
