#!/usr/bin/env bash
# One-shot call time: `zel-ii --invoke` of a cheap command against `sqlite3 :memory: 'select 1'`,
# interleaved in one run; prints the min and median of the per-call ratio, and the same for a
# call with 1 MB of arguments on standard input. Usage: bench/oneshot.sh [PROGRAM] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-${ZEL_BIN:-$root/build/zel-ii}}"
bin="$(realpath "$bin")"
runs="${2:-15}"
[ "$runs" -ge 5 ] || runs=5
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed (Debian package sqlite3)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
export HOME="$work/home" APPDATA="$work/home" XDG_DATA_HOME="$work/home/share"
cd "$work"
python3 -c 'import json; print(json.dumps({"key": "bench", "value": "w" * (1 << 20)}))' > "$work/big.json"

ns() { date +%s%N; }
time_ns() {  # runs the command once, prints its wall time in nanoseconds
  local a b
  a=$(ns)
  "$@" > /dev/null 2>&1 < "${STDIN:-/dev/null}"
  b=$(ns)
  echo $((b - a))
}

# One warm-up of each, so the first program run does not pay for a cold page cache alone.
"$bin" --invoke take_pending_zel_open_paths > /dev/null 2>&1
sqlite3 :memory: 'select 1' > /dev/null

: > "$work/small"; : > "$work/big"
for _ in $(seq "$runs"); do
  p=$(time_ns "$bin" --invoke take_pending_zel_open_paths)
  r=$(time_ns sqlite3 :memory: 'select 1')
  echo "$p $r" >> "$work/small"
  p=$(STDIN="$work/big.json" time_ns "$bin" --invoke save_setting -)
  r=$(time_ns sqlite3 :memory: 'select 1')
  echo "$p $r" >> "$work/big"
done

report() {  # name file
  awk '{ printf "%.4f %.3f %.3f\n", $1 / $2, $1 / 1e6, $2 / 1e6 }' "$2" | sort -n > "$2.r"
  local n min med pms rms
  n=$(wc -l < "$2.r")
  min=$(head -1 "$2.r" | cut -d' ' -f1)
  med=$(sed -n "$(( (n + 1) / 2 ))p" "$2.r" | cut -d' ' -f1)
  pms=$(sed -n "$(( (n + 1) / 2 ))p" "$2.r" | cut -d' ' -f2)
  rms=$(sed -n "$(( (n + 1) / 2 ))p" "$2.r" | cut -d' ' -f3)
  echo "$1: ratio min $min median $med over $n runs (median run: program ${pms} ms, sqlite3 ${rms} ms; target <= 3)"
}
report "one-shot call" "$work/small"
report "one-shot call with 1 MB on standard input" "$work/big"
# CPU time per call (task-clock over the same number of runs): steadier than wall time on a
# machine that other work keeps busy.
if command -v perf >/dev/null; then
  cpu_ms() { perf stat -x, -e task-clock -r "$runs" "$@" 2>&1 >/dev/null </dev/null | awk -F, '/task-clock/ {print $1}'; }
  p=$(cpu_ms "$bin" --invoke take_pending_zel_open_paths)
  r=$(cpu_ms sqlite3 :memory: 'select 1')
  echo "one-shot call CPU time: program ${p} ms, sqlite3 ${r} ms, ratio $(awk "BEGIN {printf \"%.2f\", $p / $r}") (mean of $runs runs each)"
fi
