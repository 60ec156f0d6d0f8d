#!/usr/bin/env bash
# Makes the README's pictures in docs/screenshots (with their manifest) from the program at $ZEL_BIN
# (default: the sanitizer build's), in headless Chromium against the browser host.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export ZEL_BIN="${ZEL_BIN:-$root/build/test/zel-ii}"
export ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}"
cd "$root/tests/e2e"
node screenshots.js "$root/docs/screenshots"
