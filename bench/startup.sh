#!/usr/bin/env bash
# Start-up benchmark: time from start to the page's first paint, and resident memory of the whole
# process tree (window and web processes) after it, for the program and for a minimal WebKitGTK
# window, side by side in one X server; and a screen recording of one start checked for a flash.
# Usage: bench/startup.sh [PROGRAM] [REFERENCE] [RUNS] [BASELINE]
# With BASELINE (an earlier build of the program), it runs in turn with the other two and its
# figures are printed beside theirs, so that a change is judged against the same moments' load.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prog="${1:-$root/build/zel-ii}"
ref="${2:-$root/build/bench/bench/startup_reference}"
runs="${3:-7}"
base="${4:-}"
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$prog" "$ref" "$runs" "$base"; fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# First paint, then a pause so that the memory sample sees the settled page. The page reports the
# wall clock (ms since the epoch) of two frames after its load and of its first contentful paint,
# so that neither the hook's own delay nor the process's exit counts.
cat > "$work/paint.js" <<'JS'
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const framed = Date.now();
const fcp = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
await new Promise((r) => setTimeout(r, 700));
return { framed, fcp: fcp ? Math.round(performance.timeOrigin + fcp.startTime) : null };
JS

tree_rss_kb() {  # resident memory of a process and all its descendants
  ps -e -o pid=,ppid=,rss= | awk -v root="$1" '
    { parent[$1] = $2; rss[$1] = $3 }
    END {
      for (p in parent) {
        q = p
        while (q != "" && q != 0 && q != root) q = parent[q]
        if (q == root) total += rss[p]
      }
      print total + 0
    }'
}

# No flash: a screen recording of one start, the window's middle reduced to its most common colour
# per frame. From the first frame the window shows until the page, the colours must run from the
# splash's first colour (white) down its fade to the page, never back up (a toolkit grey or a dark
# frame before the white shows as a step up).
frame_check() {
  command -v ffmpeg >/dev/null || { echo "frames: ffmpeg is not installed"; return; }
  local home="$work/home-frames"
  mkdir -p "$home"
  ffmpeg -nostdin -loglevel error -f x11grab -framerate 30 -video_size 1600x1000 -i "$DISPLAY" \
    -vf "crop=1000:600:100:100,scale=100:60" -f rawvideo -pix_fmt rgb24 "$work/frames.rgb" &
  local rec=$!
  sleep 1
  HOME="$home" APPDATA="$home" ZEL_SMOKE_SCRIPT="$work/paint.js" "$prog" > "$work/frames.out" 2>/dev/null &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null && ! grep -q '^smoke-result' "$work/frames.out" 2>/dev/null; do sleep 0.05; done
  wait "$pid" || true
  kill -INT "$rec" 2>/dev/null || true
  wait "$rec" 2>/dev/null || true
  python3 - "$work/frames.rgb" <<'PY'
import collections, sys
data = open(sys.argv[1], "rb").read()
size = 100 * 60 * 3
frames = [data[i:i + size] for i in range(0, len(data) - size + 1, size)]
def common(f):
    c = collections.Counter(f[i:i + 3] for i in range(0, len(f), 3)).most_common(1)[0][0]
    return tuple(c)
colours = [common(f) for f in frames]
if not colours:
    print("frames: nothing was recorded"); sys.exit(0)
root = colours[0]
shown = [c for c in colours[next((i for i, c in enumerate(colours) if c != root), len(colours)):]]
runs = []
for c in shown:
    if runs and runs[-1][0] == c: runs[-1][1] += 1
    else: runs.append([c, 1])
def light(c): return (299 * c[0] + 587 * c[1] + 114 * c[2]) // 1000
steps_up = [(a[0], b[0]) for a, b in zip(runs, runs[1:]) if light(b[0]) > light(a[0]) + 8]
first = shown[0] if shown else None
print("frames: %d recorded at 30 a second, %d with the window; colours in order (frames): %s" % (
    len(colours), len(shown), ", ".join("#%02x%02x%02x (%d)" % (*c, n) for c, n in runs[:12]) + (" ..." if len(runs) > 12 else "")))
ok = first is not None and light(first) >= 250 and not steps_up
print("frames: first window colour %s, steps up in lightness %s: %s" % (
    "#%02x%02x%02x" % first if first else "none", steps_up or "none", "no flash" if ok else "FLASH"))
PY
}
frame_check

one_run() {  # prints "framed_ms rss_kb fcp_ms" (times from the start of the process)
  local bin="$1" home="$work/home-$RANDOM"
  mkdir -p "$home"
  local start peak=0 rss
  start=$(date +%s%N)
  HOME="$home" APPDATA="$home" ZEL_SMOKE_SCRIPT="$work/paint.js" "$bin" > "$work/out" 2>/dev/null &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if grep -q '^smoke-result' "$work/out" 2>/dev/null; then break; fi
    rss=$(tree_rss_kb "$pid"); [ "$rss" -gt "$peak" ] && peak=$rss
    sleep 0.05
  done
  wait "$pid" || true
  sed -n 's/^smoke-result //p' "$work/out" | python3 -c '
import json, sys
r = json.loads(sys.stdin.read() or "null") or {}
start = int(sys.argv[1]) / 1e6
at = lambda k: str(round(r[k] - start)) if isinstance(r.get(k), (int, float)) else "nan"
print(at("framed"), sys.argv[2], at("fcp"))' "$start" "$peak"
}

# A run without a figure (no paint entry, "nan"; or no sample of its memory, 0) is left out, not
# sorted in as the smallest value.
figures() { awk '$1 ~ /^[0-9]+$/ && $1 > 0' | sort -n; }
median() { figures | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
least() { figures | head -1; }
column() { cut -d' ' -f"$2" "$work/$1"; }
ratio() { awk "BEGIN {printf \"%.2f\", $1 / $2}"; }

: > "$work/p"; : > "$work/r"; : > "$work/b"
for _ in $(seq "$runs"); do
  one_run "$prog" >> "$work/p"
  one_run "$ref" >> "$work/r"
  if [ -n "$base" ]; then one_run "$base" >> "$work/b"; fi
done
# name, column (1 framed, 2 memory, 3 first paint), target
report() {
  local pm rm_ pl rl
  pm=$(column p "$2" | median); rm_=$(column r "$2" | median)
  pl=$(column p "$2" | least); rl=$(column r "$2" | least)
  local line="$1: program ${pm} ${4}, reference ${rm_} ${4}, ratio $(ratio "$pm" "$rm_") (median), $(ratio "$pl" "$rl") (least)"
  if [ -n "$base" ]; then
    local bm bl
    bm=$(column b "$2" | median); bl=$(column b "$2" | least)
    line="$line; baseline ${bm} ${4}, ratio $(ratio "$bm" "$rm_") (median), $(ratio "$bl" "$rl") (least)"
  fi
  echo "$line$3"
}
report "first contentful paint" 3 " (target <= 1.1)" ms
report "loaded and two frames drawn" 1 "" ms
echo "runs (framed rss fcp): program $(tr '\n' '|' < "$work/p") reference $(tr '\n' '|' < "$work/r")${base:+ baseline $(tr '\n' '|' < "$work/b")}"
report "resident memory" 2 " (target <= 1.1)" KiB
