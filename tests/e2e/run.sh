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
# Playback in the desktop window needs the machine's sound path to itself, and the desktop editor
# and proofreader runs load a recording into the window: they run after the others, alone.
# Everything else runs side by side.
alone=(desktop-audio.test.ts desktop-proofreader.test.ts journey-desktop.test.ts desktop-editor.test.ts)
together=()
for f in ./*.test.ts; do
  case " ${alone[*]} " in *" ${f#./} "*) ;; *) together+=("$f") ;; esac
done
# Each file starts a browser or a window beside a sanitizer-built program: more of them at once than
# half the machine's cores makes their timing depend on the load.
cores="$(nproc)"
concurrency=$(( cores / 2 > 1 ? cores / 2 : 1 ))
passed=0
failed=0
run_files() {
  local log status p f
  log="$(mktemp)"
  node --test --test-concurrency="$concurrency" --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="$log" "$@"
  status=$?
  p=$(grep -E '^# pass ' "$log" | awk '{print $3}')
  f=$(grep -E '^# fail ' "$log" | awk '{print $3}')
  rm -f "$log"
  p=${p:-0}
  f=${f:-0}
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  passed=$((passed + p))
  failed=$((failed + f))
}
run_files "${together[@]}"
for f in "${alone[@]}"; do
  if [ -f "$f" ]; then run_files "./$f"; fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
