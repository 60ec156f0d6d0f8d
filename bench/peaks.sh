#!/usr/bin/env bash
# Mix peaks of a long WAV and MP3 against `ffmpeg -threads 1 -f null` on the same files,
# interleaved, both on the same cores (ZEL_BENCH_CORES, default 0-3), with min and median of the wall
# and CPU ratios and the program's peak memory.
# Usage: bench/peaks.sh [SECONDS] [RUNS]  (needs the bench build: cmake --preset bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${ZEL_PEAKS_RATIO:-$root/build/bench/bench/peaks_ratio}"
[ -x "$bin" ] || { echo "bench: build $bin first (cmake --build --preset bench --target peaks_ratio)" >&2; exit 1; }
cores="${ZEL_BENCH_CORES:-0-3}"
echo "bench: on cores $cores; $(uptime)"
taskset -c "$cores" "$bin" "${1:-3600}" "${2:-7}"
echo "bench: at the end $(uptime)"
