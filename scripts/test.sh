#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer build and runs every test:
# native tests (CTest), interface tests (Vitest), browser and desktop tests, and a short fuzz run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/setup.sh

jobs="$(nproc)"
status=0

echo "== interface build"
# The test build carries the test-only screens the browser tests open.
if [ -f ui/package.json ]; then (cd ui && VITE_ZEL_TEST_HARNESS=1 npm run build --silent); fi

echo "== native build (address and undefined-behaviour sanitizers)"
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"

echo "== native tests"
ctest --preset test -j "$jobs" || status=1

if [ -f ui/package.json ]; then
  echo "== interface tests"
  (cd ui && npx vitest run) || status=1
fi

if [ -f tests/e2e/run.sh ]; then
  echo "== browser and desktop tests"
  ZEL_BIN="$here/build/test/zel-ii" bash tests/e2e/run.sh || status=1
fi

if [ -f scripts/fuzz.sh ]; then
  echo "== fuzz run"
  bash scripts/fuzz.sh || status=1
fi

exit "$status"
