#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer build and runs every test:
# native tests (CTest), interface tests (Vitest), browser and desktop tests, and a short fuzz run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/setup.sh

jobs="$(nproc)"
status=0
summary=()
# Records how a stage ended, for the summary printed last (CI shows only the end of the output).
stage_result() { # name exit-code
  if [ "$2" -eq 0 ]; then summary+=("ok      $1"); else summary+=("FAILED  $1"); status=1; fi
}

echo "== layering checks"
rc=0; bash scripts/check_sql_home.sh || rc=$?
stage_result "SQL only in db/" "$rc"

echo "== interface build"
# The test build carries the test-only screens the browser tests open.
if [ -f ui/package.json ]; then (cd ui && VITE_ZEL_TEST_HARNESS=1 npm run build --silent); fi

echo "== native build (address and undefined-behaviour sanitizers)"
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"

echo "== native tests"
logs="$here/build/test-logs"
mkdir -p "$logs"
rc=0; ctest --preset test -j "$jobs" 2>&1 | tee "$logs/native.log" || rc=$?
stage_result "native tests" "$rc"
[ "$rc" -eq 0 ] || summary+=("$(grep -E '^[[:space:]]+[0-9]+ - ' "$logs/native.log" | head -n 20)")

if [ -f ui/package.json ]; then
  echo "== interface tests"
  rc=0; (cd ui && npx vitest run) 2>&1 | tee "$logs/interface.log" || rc=$?
  stage_result "interface tests" "$rc"
  [ "$rc" -eq 0 ] || summary+=("$(sed 's/\x1b\[[0-9;]*m//g' "$logs/interface.log" | grep -E '^ *(FAIL|×) ' | sort -u | head -n 20)")
fi

if [ -f tests/e2e/run.sh ]; then
  echo "== browser and desktop tests"
  rc=0; ZEL_BIN="$here/build/test/zel-ii" bash tests/e2e/run.sh 2>&1 | tee "$logs/e2e.log" || rc=$?
  stage_result "browser and desktop tests" "$rc"
  # Each failing test with the first lines of what it said, without stack frames.
  [ "$rc" -eq 0 ] || summary+=("$(awk '/^✖ failing tests:/ { on = 1; next } on && /^(ℹ|✔|▶) |^[0-9]+ passed/ { on = 0 }
    on && !/^ *at / && !/^ *(code|actual|expected|operator|generatedMessage):/ && NF { print substr($0, 1, 400) }' "$logs/e2e.log" | head -n 30)")
fi

if [ -f scripts/fuzz.sh ]; then
  echo "== fuzz run"
  rc=0; bash scripts/fuzz.sh 2>&1 | tee "$logs/fuzz.log" || rc=$?
  stage_result "fuzz run" "$rc"
  [ "$rc" -eq 0 ] || summary+=("$(grep -E '^fuzz: ' "$logs/fuzz.log" | tail -n 20)")
fi

echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$status"
