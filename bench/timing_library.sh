#!/usr/bin/env bash
# The editor's word-time work on long transcripts: a save's repair and origin merge beside a JSON
# round-trip of the same list (ratio printed), and the p95 of a keystroke's retiming of one paragraph.
# Usage: bench/timing_library.sh [RUNS] [WORD COUNTS...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$root/ui/node_modules/.bin/esbuild" "$root/bench/timing_library.ts" --bundle --platform=node --format=esm \
  --log-level=warning --outfile="$work/timing_library.mjs"
node "$work/timing_library.mjs" "$@"
