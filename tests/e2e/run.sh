#!/usr/bin/env bash
# Browser tests (headless Chromium against the browser host), the desktop smoke test (Xvfb) and
# the one-shot checks, run against $ZEL_BIN (default: the sanitizer build's program).
# Prints "N passed, M failed" last and exits non-zero when anything failed.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
export ZEL_BIN="${ZEL_BIN:-$root/build/test/zel-ii}"
cd "$here"

if [ ! -x "$ZEL_BIN" ]; then
  echo "e2e: no program at $ZEL_BIN"
  echo "0 passed, 1 failed"
  exit 1
fi
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --silent || { echo "0 passed, 1 failed"; exit 1; }
fi

# GTK and WebKit keep memory to the end of the process; those leaks are not the program's.
export ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}"
log="$(mktemp)"
node --test --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$log" ./*.test.ts
status=$?
passed=$(grep -E '^# pass ' "$log" | awk '{print $3}')
failed=$(grep -E '^# fail ' "$log" | awk '{print $3}')
rm -f "$log"
passed=${passed:-0}
failed=${failed:-0}
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
