#!/usr/bin/env bash
# Start-up benchmark: time from start to the page's first paint, and resident memory of the whole
# process tree (window and web processes) after it, for the program and for a minimal WebKitGTK
# window, side by side in one X server. Usage: bench/startup.sh [PROGRAM] [REFERENCE] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prog="${1:-$root/build/zel-ii}"
ref="${2:-$root/build/bench/bench/startup_reference}"
runs="${3:-7}"
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$prog" "$ref" "$runs"; fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# First paint, then a pause so that the memory sample sees the settled page.
cat > "$work/paint.js" <<'JS'
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const t = performance.now();
await new Promise((r) => setTimeout(r, 700));
return t;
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

one_run() {  # prints "ms rss_kb"
  local bin="$1" home="$work/home-$RANDOM"
  mkdir -p "$home"
  local start end peak=0 rss paint_ms
  start=$(date +%s%N)
  HOME="$home" APPDATA="$home" ZEL_SMOKE_SCRIPT="$work/paint.js" "$bin" > "$work/out" 2>/dev/null &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if grep -q '^smoke-result' "$work/out" 2>/dev/null; then break; fi
    rss=$(tree_rss_kb "$pid"); [ "$rss" -gt "$peak" ] && peak=$rss
    sleep 0.05
  done
  wait "$pid" || true
  end=$(date +%s%N)
  paint_ms=$(sed -n 's/^smoke-result //p' "$work/out")
  # Wall time to the first paint: the whole run minus the pause after the paint.
  echo "$(( (end - start) / 1000000 - 700 )) $peak $paint_ms"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

: > "$work/p"; : > "$work/r"
for _ in $(seq "$runs"); do
  one_run "$prog" >> "$work/p"
  one_run "$ref" >> "$work/r"
done
pm=$(cut -d' ' -f1 "$work/p" | median); pr=$(cut -d' ' -f2 "$work/p" | median)
rm_=$(cut -d' ' -f1 "$work/r" | median); rr=$(cut -d' ' -f2 "$work/r" | median)
echo "first paint: program ${pm} ms, reference ${rm_} ms, ratio $(awk "BEGIN {printf \"%.2f\", $pm / $rm_}") (target <= 1.2)"
echo "resident memory: program ${pr} KiB, reference ${rr} KiB, ratio $(awk "BEGIN {printf \"%.2f\", $pr / $rr}") (target <= 1.2)"
