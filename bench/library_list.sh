#!/usr/bin/env bash
# The library's lists through the one-shot host against the sqlite3 shell on the same file:
# get_all_transcripts beside `sqlite3 -json` of its statement (time, peak memory, memory over the
# reply's size) and the light get_transcript_list, at 10, 100 and 1,000 transcripts of 10,000
# words. Runs interleaved; prints min and median of each ratio. The same call through the browser
# host (one server, calls over HTTP) and the desktop window (one window, calls through its bridge,
# under Xvfb) beside the same sqlite3 runs: time, and peak memory above the host's resting memory.
# Each program run or call is paired with a sqlite3 run right after it (in the window too: the
# window's script rests while the sqlite3 run of its pair is made), everything on the same cores
# (ZEL_BENCH_CORES, default 0-3, through taskset), timed around the child alone (bench/timed.py) or,
# for the hosts' calls, from inside the host to the microsecond or millisecond.
# ZEL_BENCH_HOSTS picks the hosts ("oneshot browser desktop").
# Usage: bench/library_list.sh [PROGRAM] [RUNS] [COUNTS...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$root/build/zel-ii}")"
runs="${2:-5}"
shift $(($# > 2 ? 2 : $#))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10 100 1000)
hosts="${ZEL_BENCH_HOSTS:-oneshot browser desktop}"
cores="${ZEL_BENCH_CORES:-0-3}"
pin=(taskset -c "$cores")
timed=(python3 "$root/bench/timed.py")
command -v sqlite3 >/dev/null || { echo "bench: sqlite3 is not installed" >&2; exit 1; }
echo "bench: everything on cores $cores; $(uptime)"

# ZEL_BENCH_WORK names a folder that keeps the fixture from one run to the next (a run of 1,000
# transcripts writes about 2 GB); it is never removed, and a run adds only the rows it lacks.
if [ -n "${ZEL_BENCH_WORK:-}" ]; then
  work="$ZEL_BENCH_WORK"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
  trap '[ -n "${ZEL_BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
fi
project="$work/project"
mkdir -p "$project/prisma" "$work/home"
echo '{}' > "$project/package.json"
echo 'packages: []' > "$project/pnpm-workspace.yaml"
db="$project/prisma/zel.db"

columns="id, filename, status, created_at, completed_at, error_message, replicate_id, duration, full_text, raw_json, \
rendered_text, formatted_text, llm_text, llm_scrubbed, file_url, source_file_path, conv_started_at, llm_started_at, \
case_metadata, word_count_initial, word_count_final, match_percent, compare_text, step_results, audio_analysis, \
channel_files, channel_config, activity_analysis, paragraphs_json, case_title, scheduled_start_at, reviewer_status, \
progress_percent, notes_json, selection_history_json, checkpoints_json, channel_peaks_json, chunk_progress, \
channel_volume_data, overtalk_regions, usage_events, total_ai_cost_usd, total_input_tokens, total_output_tokens, \
last_ai_usage_at, timing_events_json, total_asr_cost_usd, total_llm_cost_usd, cost_by_stage_json"
statement="SELECT $columns FROM simple_transcripts ORDER BY created_at DESC"
# get_transcript_list's columns: the light list of the library's page.
list_columns="id, filename, status, created_at, completed_at, error_message, duration, file_url, source_file_path, \
word_count_initial, word_count_final, step_results, channel_files, case_title, scheduled_start_at, reviewer_status, \
progress_percent, chunk_progress, total_ai_cost_usd, total_input_tokens, total_output_tokens, last_ai_usage_at, \
total_asr_cost_usd, total_llm_cost_usd"
list_statement="SELECT $list_columns FROM simple_transcripts ORDER BY created_at DESC"

run_program() { (cd "$project" && HOME="$work/home" APPDATA="$work/appdata" "$bin" --invoke "$@"); }

# One transcript of 10,000 words (words, text and rendered text: about 1.8 MB), then copies of it.
python3 - "$work" <<'PY'
import json, sys
words = [{"start": i * 0.5, "end": i * 0.5 + 0.4, "text": f"word{i % 97}", "speaker": f"SPEAKER_0{i % 3}",
          "confidence": 0.93} for i in range(10000)]
text = " ".join(w["text"] for w in words)
open(f"{sys.argv[1]}/words.json", "w").write(json.dumps(words, separators=(",", ":")))
open(f"{sys.argv[1]}/text.txt", "w").write(text)
PY
have=0
[ -f "$db" ] && have=$(sqlite3 "$db" "SELECT count(*) FROM simple_transcripts")
[ -f "$db" ] || run_program get_all_transcripts >/dev/null  # creates the table as the program does
[ "$have" -gt 0 ] || sqlite3 "$db" "INSERT INTO simple_transcripts (id, filename, status, created_at, full_text, raw_json, rendered_text,
  word_count_initial, word_count_final, step_results, paragraphs_json, duration)
  VALUES ('t0', 'hearing.mp3', 'COMPLETED', '2025-01-01T00:00:00Z', CAST(readfile('$work/text.txt') AS TEXT),
  CAST(readfile('$work/words.json') AS TEXT), CAST(readfile('$work/text.txt') AS TEXT), 10000, 9990, '[{\"executionTime\":1200}]', '[]', 5000.0)"

[ "$have" -gt 0 ] || have=1
grow_to() {  # copies of the first row up to $1 rows, creation times spread and out of order
  [ "$have" -lt "$1" ] || { [ "$have" -eq "$1" ] && return; echo "bench: $work holds more than $1 rows" >&2; exit 1; }
  sqlite3 "$db" "WITH RECURSIVE n(i) AS (SELECT $have UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $1)
    INSERT INTO simple_transcripts (id, filename, status, created_at, full_text, raw_json, rendered_text,
      word_count_initial, word_count_final, step_results, paragraphs_json, duration)
    SELECT 't' || i, filename, status, printf('2025-%02d-%02dT%02d:00:00Z', 1 + (i * 7) % 12, 1 + i % 28, i % 24),
      full_text, raw_json, rendered_text, word_count_initial, word_count_final, step_results, paragraphs_json, duration
    FROM n, simple_transcripts WHERE id = 't0'"
  have=$1
}

# Wall seconds, CPU seconds and peak resident kilobytes of one command pinned to the cores, its
# output to a file.
measure() {
  local out="$1"
  shift
  if [ "$1" = run_program ]; then  # time the program itself, not a shell function
    shift
    (cd "$project" && HOME="$work/home" APPDATA="$work/appdata" "${timed[@]}" "$out" "${pin[@]}" "$bin" --invoke "$@")
  else
    "${timed[@]}" "$out" "${pin[@]}" "$@"
  fi
}

# Wall seconds of one command, its output to a file.
wall_seconds() {
  local out="$1" wall _cpu _mem
  shift
  read -r wall _cpu _mem < <(measure "$out" "$@")
  echo "$wall"
}

report() {  # name, then ratios one per line on stdin
  python3 -c '
import statistics, sys
name = sys.argv[1]
values = sorted(float(x) for x in sys.stdin.read().split())
print(f"  {name}: min {values[0]:.2f}  median {statistics.median(values):.2f}")' "$1"
}

one_shot_host() {  # count
  local n="$1"
  : >"$work/time_ratio"
  : >"$work/mem_ratio"
  : >"$work/mem_reply"
  : >"$work/mem_above"
  : >"$work/list_ms"
  : >"$work/base_ms"
  : >"$work/cpu_ratio"
  : >"$work/list_time"
  : >"$work/list_cpu"
  for _ in $(seq "$runs"); do
    read -r pt pc pm < <(measure "$work/program.json" run_program get_all_transcripts)
    read -r st sc sm < <(measure "$work/sqlite.json" sqlite3 -json "$db" "$statement")
    read -r lt lc _ < <(measure "$work/list.json" run_program get_transcript_list)
    read -r slt slc _ < <(measure /dev/null sqlite3 -json "$db" "$list_statement")
    read -r bt _ bm < <(measure "$work/base.json" run_program get_transcript '{"id":"none"}')
    reply_kb=$(($(stat -c %s "$work/program.json") / 1024))
    python3 -c "print($pt / $st)" >>"$work/time_ratio"
    python3 -c "print($pc / max($sc, 1e-6))" >>"$work/cpu_ratio"
    python3 -c "print($pm / $sm)" >>"$work/mem_ratio"
    python3 -c "print($pm / max($reply_kb, 1))" >>"$work/mem_reply"
    python3 -c "print(max($pm - $bm, 0) / max($reply_kb, 1))" >>"$work/mem_above"
    python3 -c "print(1000 * $lt)" >>"$work/list_ms"
    python3 -c "print($lt / $slt)" >>"$work/list_time"
    python3 -c "print($lc / max($slc, 1e-6))" >>"$work/list_cpu"
    python3 -c "print(1000 * max($lt - $bt, 0))" >>"$work/base_ms"
  done
  printf '%s transcripts, one-shot host: reply %s MB, list reply %s KB, program %ss %s MB, sqlite3 %ss %s MB (last run)\n' \
    "$n" "$(($(stat -c %s "$work/program.json") >> 20))" "$(($(stat -c %s "$work/list.json") >> 10))" "$pt" \
    "$((pm >> 10))" "$st" "$((sm >> 10))"
  report "get_all_transcripts time / sqlite3 -json (goal <= 1.0)" <"$work/time_ratio"
  report "get_all_transcripts CPU / sqlite3 -json's" <"$work/cpu_ratio"
  report "get_all_transcripts peak memory / sqlite3 -json" <"$work/mem_ratio"
  report "get_all_transcripts peak memory / reply size (goal <= 1.5)" <"$work/mem_reply"
  # As the other hosts count it: above what the process holds for a call of one row.
  report "get_all_transcripts peak memory above a one-row call's / reply size (goal <= 1.5)" <"$work/mem_above"
  report "get_transcript_list time / sqlite3 -json of its rows (goal <= 1.0)" <"$work/list_time"
  report "get_transcript_list CPU / sqlite3 -json's (goal <= 1.0)" <"$work/list_cpu"
  report "get_transcript_list one-shot call, ms" <"$work/list_ms"
  report "get_transcript_list beyond a one-row read, ms (goal < 50)" <"$work/base_ms"
}

kib() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }

# CPU seconds so far of the processes given and all their descendants (bench/tree_cpu.py).
tree_cpu_s() { python3 "$root/bench/tree_cpu.py" "$@"; }

browser_host() {  # count
  local n="$1"
  (cd "$project" && HOME="$work/home" APPDATA="$work/appdata" exec "${pin[@]}" "$bin" --serve >"$work/serve.out" 2>/dev/null) &
  local pid=$!
  for _ in $(seq 100); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
  local url base token
  url="$(head -n 1 "$work/serve.out")"
  base="${url%%/\?token=*}"
  token="${url##*token=}"
  call() {  # command, file: prints the wall seconds of the call; the reply goes to the file
    # A fresh file: truncating the last run's reply (a gigabyte not yet written back) would fall in
    # curl's time.
    rm -f "$2"
    "${pin[@]}" curl -s -o "$2" -w '%{time_total}' -X POST -H "X-Zel-Token: $token" -H "Origin: $base" \
      -H 'Content-Type: application/json' --data '{}' "$base/ipc/$1"
  }
  local fresh
  fresh=$(kib "$pid" VmRSS)
  call get_all_transcripts "$work/browser.json" >/dev/null  # the first call pays for the page cache and the pools alone
  : >"$work/b_time"
  : >"$work/b_cpu"
  : >"$work/b_mem"
  : >"$work/l_time"
  : >"$work/l_cpu"
  local rest kept=0 bt st sc slt slc peak reply_kb=0 c0 c1 bc lt lc
  for _ in $(seq "$runs"); do
    rest=$(kib "$pid" VmRSS)
    echo 5 >"/proc/$pid/clear_refs"  # the peak counts from here
    c0=$(tree_cpu_s "$pid")
    bt=$(call get_all_transcripts "$work/browser.json")
    c1=$(tree_cpu_s "$pid")
    bc=$(python3 -c "print($c1 - $c0)")
    peak=$(kib "$pid" VmHWM)
    kept=$(kib "$pid" VmRSS)
    cat "$db" >/dev/null  # from a warm file cache, as the host's calls read it
    read -r st sc _ < <(measure /dev/null sqlite3 -json "$db" "$statement")
    reply_kb=$(($(stat -c %s "$work/browser.json") / 1024))
    python3 -c "print($bt / $st)" >>"$work/b_time"
    python3 -c "print($bc / max($sc, 1e-6))" >>"$work/b_cpu"
    python3 -c "print(max($peak - $fresh, 0) / max($reply_kb, 1))" >>"$work/b_mem"
    c0=$(tree_cpu_s "$pid")
    lt=$(call get_transcript_list "$work/browser_list.json")
    c1=$(tree_cpu_s "$pid")
    lc=$(python3 -c "print($c1 - $c0)")
    read -r slt slc _ < <(measure /dev/null sqlite3 -json "$db" "$list_statement")
    python3 -c "print($lt / $slt)" >>"$work/l_time"
    python3 -c "print($lc / max($slc, 1e-6))" >>"$work/l_cpu"
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  printf '%s transcripts, browser host: reply %s MB, call %ss, sqlite3 %ss; resting %s MB before any call, %s MB before the last, %s MB after it; list call %s ms, sqlite3 %s ms (last run)\n' \
    "$n" "$((reply_kb >> 10))" "$bt" "$st" "$((fresh >> 10))" "$((rest >> 10))" "$((kept >> 10))" \
    "$(python3 -c "print(round(1000 * $lt, 1))")" "$(python3 -c "print(round(1000 * $slt, 1))")"
  report "browser host get_all_transcripts time / sqlite3 -json (goal <= 1.0)" <"$work/b_time"
  report "browser host get_all_transcripts CPU (the host's threads) / sqlite3 -json's (goal <= 1.0)" <"$work/b_cpu"
  report "browser host get_transcript_list time / sqlite3 -json of its rows (goal <= 1.0)" <"$work/l_time"
  report "browser host get_transcript_list CPU / sqlite3 -json's (goal <= 1.0)" <"$work/l_cpu"
  report "browser host peak memory above its resting memory before any call / reply size (goal <= 1.5)" <"$work/b_mem"
}

tree_rss_kb() {  # resident memory of a process and all its descendants
  ps -e -o pid=,ppid=,rss= | awk -v root="$1" '
    { parent[$1] = $2; rss[$1] = $3 }
    END {
      for (p in parent) { q = p; while (q != "" && q != 0 && q != root) q = parent[q]; if (q == root) total += rss[p] }
      print total + 0
    }'
}

desktop_host() {  # count
  local n="$1"
  command -v xvfb-run >/dev/null || { echo "  desktop window: xvfb-run is not installed (Debian package xvfb)"; return; }
  # The page rests between calls for its pair's sqlite3 run and the memory samples before the next call.
  local gap_ms
  gap_ms=$(python3 -c "print(int(700 + 2000 * $(wall_seconds /dev/null sqlite3 -json "$db" "$statement")))")
  # The window's CPU time is read every few milliseconds all along (tree_cpu.py --samples), and a
  # call's is from the last reading that ended before it began to the first that began after it
  # ended. A pair counts only when those readings are at most `edge_ms` from the call's ends (under
  # load the sampler can fall behind); the others are left out and counted. The page's console
  # lines, by which the bench learns that a call is over, are made `settle_ms` after the call, after
  # that reading: each costs the page's process a few milliseconds.
  local sample_ms=5 edge_ms=25 settle_ms=50
  # Inside the window: wait for the library, rest, then the calls one after another, each
  # bracketed by wall-clock marks that the sampler below lines up with.
  # A call ends when its value is in the page, made as the page's bridge (ui/api/bridge.ts) makes
  # it: a reply text parsed, a long list read through the page's own reader, or a long reply read
  # from its address, line by line when in parts.
  cat >"$work/calls.js" <<JS
const post = (cmd, args) => window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key }));
async function valueOf(reply) {
  if (typeof reply === "string") return [JSON.parse(reply), reply.length];
  if (typeof reply.pipe === "string") {
    const out = [];
    const [error, bytes] = await new Promise((resolve) => window.zelReplyPipe.read(reply.pipe,
      (values) => { for (const v of values) out.push(v); }, (e, n) => setTimeout(() => resolve([e, n]), 0)));
    if (error !== null) throw new Error(error);
    return [out, bytes];
  }
  const res = await fetch(reply.stream, { cache: "no-store" });
  if (!reply.parts) {
    const text = await res.text();
    return [JSON.parse(text), text.length];
  }
  const out = [];
  const take = (line) => { if (line.length) for (const v of JSON.parse("[" + line + "]")) out.push(v); };
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let line = "", size = 0;
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    size += value.length;
    let from = 0;
    for (let at = value.indexOf(10); at !== -1; at = value.indexOf(10, from)) {
      take(line + decoder.decode(value.subarray(from, at)));
      line = "";
      from = at + 1;
    }
    if (from < value.length) line += decoder.decode(value.subarray(from), { stream: true });
  }
  take(line + decoder.decode());
  return [out, size];
}
for (let i = 0; i < 300 && !document.querySelector('[data-screen="Transcripts"]'); i++)
  await new Promise((r) => setTimeout(r, 100));
// The library's first reading and the set-up of the audio output (a few steps, from 1.5 s after the
// first screen) are over before anything is read.
await new Promise((r) => setTimeout(r, 4000));
const calls = [], lists = [];
const rest = (ms) => new Promise((r) => setTimeout(r, ms));
// The window's CPU time while the page only rests: the bench takes 0.1 s from the middle of this.
const idle = Date.now();
await rest(1000);
for (let i = 0; i < $runs + 1; i++) {
  const a = Date.now();
  let [value, size] = await valueOf(await post("get_all_transcripts", {}));
  const b = Date.now();
  calls.push([a, b, size, value.length]);
  value = null;
  await rest($settle_ms);
  // The pair's sqlite3 run is made now, by the bench, while the page rests.
  console.log("smoke-mark called-" + i);
  await rest($gap_ms);
  const c = Date.now();
  let [list, listSize] = await valueOf(await post("get_transcript_list", {}));
  const d = Date.now();
  lists.push([c, d, listSize, list.length]);
  list = null;
  await rest($settle_ms);
  console.log("smoke-mark lcalled-" + i);
  await rest(700);
}
return { calls, lists, idle };
JS
  : >"$work/samples"
  : >"$work/sqlite_s"
  : >"$work/sqlite_cpu"
  : >"$work/lsqlite"
  # Without the smoke hook's own event every 100 ms (a test's, not the program's), which would fall
  # in every reading.
  (cd "$project" && HOME="$work/home" APPDATA="$work/appdata" ZEL_SMOKE_SCRIPT="$work/calls.js" ZEL_SMOKE_CONSOLE=1 ZEL_SMOKE_EVENTS=0 \
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "${pin[@]}" "$bin" >"$work/desktop.out" 2>"$work/desktop.err") &
  local pid=$! step=0 i mark st sc
  local marks=(called lcalled)
  python3 "$root/bench/tree_cpu.py" --samples "$sample_ms" "$pid" >"$work/cpu_samples" &
  local cpu_sampler=$!
  # The memory samples come from a loop of their own.
  (while kill -0 "$pid" 2>/dev/null; do
    echo "$(date +%s%3N) $(tree_rss_kb "$pid")" >>"$work/samples"
    sleep 0.02
  done) &
  local sampler=$!
  while kill -0 "$pid" 2>/dev/null && ! grep -q '^smoke-result' "$work/desktop.out" 2>/dev/null; do
    i=$((step / 2))
    mark=${marks[$((step % 2))]}
    if grep -Eq "smoke-mark $mark-$i( |\$)" "$work/desktop.err" 2>/dev/null; then
      # The first calls pay for the page cache alone and have no pair.
      if [ "$i" -gt 0 ]; then
        if [ "$mark" = called ]; then
          read -r st sc _ < <(measure /dev/null sqlite3 -json "$db" "$statement")
          echo "$st" >>"$work/sqlite_s"
          echo "$sc" >>"$work/sqlite_cpu"
        else
          read -r st sc _ < <(measure /dev/null sqlite3 -json "$db" "$list_statement")
          echo "$st $sc" >>"$work/lsqlite"
        fi
      fi
      step=$((step + 1))
      continue
    fi
    sleep 0.01
  done
  wait "$pid" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  wait "$cpu_sampler" 2>/dev/null || true
  python3 - "$work/desktop.out" "$work/samples" "$work/sqlite_s" "$n" "$work/sqlite_cpu" "$work/lsqlite" \
    "$work/cpu_samples" "$edge_ms" <<'PY'
import json, statistics, sys
line = next((l for l in open(sys.argv[1]) if l.startswith("smoke-result ")), None)
if line is None:
    print("  desktop window: no result from the window"); sys.exit(0)
result = json.loads(line[len("smoke-result "):])
if not isinstance(result, dict):
    print(f"  desktop window: {result}"); sys.exit(0)
calls, lists = result["calls"], result["lists"]
numbers = lambda path: [float(x) for x in open(path).read().split()]
sqlite_cpu = numbers(sys.argv[5])
lsqlite = [tuple(map(float, l.split())) for l in open(sys.argv[6]) if l.strip()]
readings = [tuple(map(float, l.split())) for l in open(sys.argv[7]) if len(l.split()) == 3]
edge = float(sys.argv[8])
# The window's CPU seconds from the last reading that ended by `a` to the first that began after `b`
# (the page's times are whole milliseconds, rounded down), or None when either is more than `edge`
# milliseconds from the span's end.
def window_cpu_between(a, b):
    before = next((r for r in reversed(readings) if r[1] <= a), None)
    after = next((r for r in readings if r[0] >= b + 1), None)
    if before is None or after is None or a - before[1] > edge or after[0] - (b + 1) > edge:
        return None
    return after[2] - before[2]
samples = [tuple(map(int, l.split())) for l in open(sys.argv[2]) if len(l.split()) == 2]
# The value of one call may still be in memory when the next starts (nothing has collected it yet),
# so the peaks are also counted from the memory before the first call.
fresh = min((kb for t, kb in samples if calls[0][0] - 600 <= t < calls[0][0]), default=None)
calls = calls[1:]  # the first call pays for the page cache alone
sqlite = [float(x) for x in open(sys.argv[3]).read().split()]
times, mems, from_fresh = [], [], []
for (a, b, size, _), st in zip(calls, sqlite):
    rest = [kb for t, kb in samples if a - 600 <= t < a]
    during = [kb for t, kb in samples if a <= t <= b + 100]
    times.append(max((b - a) / 1000, 0.01) / max(st, 0.01))
    if rest and during:
        mems.append(max(max(during) - min(rest), 0) / max(size / 1024, 1))
    if fresh is not None and during:
        from_fresh.append(max(max(during) - fresh, 0) / max(size / 1024, 1))
a, b, size, rows = calls[-1]
print(f"{sys.argv[4]} transcripts, desktop window: reply {size >> 20} MB, {rows} rows, call {(b - a) / 1000:.2f}s, "
      f"sqlite3 median {statistics.median(sqlite):.2f}s (last run)")
# A pair counts only when the CPU readings around its call are close to the call's ends: under load
# the sampler can fall behind, and such a pair is left out (and counted below).
window_pairs = [(window_cpu_between(a, b), c) for (a, b, _, _), c in zip(calls, sqlite_cpu)]
lwindow_pairs = [(window_cpu_between(c, d), sc) for (c, d, _, _), (_, sc) in zip(lists[1:], lsqlite)]
cpu = [w / max(c, 1e-6) for w, c in window_pairs if w is not None]
ltimes = [max((d - c) / 1000, 0.001) / max(st, 0.001) for (c, d, _, _), (st, _) in zip(lists[1:], lsqlite)]
lcpu = [w / max(sc, 1e-6) for w, sc in lwindow_pairs if w is not None]
print(f"  CPU pairs read within {edge:.0f} ms of the call's ends: get_all_transcripts {len(cpu)} of {len(window_pairs)}, "
      f"get_transcript_list {len(lcpu)} of {len(lwindow_pairs)}")
window_cpu = [w for w, _ in window_pairs if w is not None]
lwindow_cpu = [w for w, _ in lwindow_pairs if w is not None]
idle = window_cpu_between(result["idle"] + 400, result["idle"] + 500)
idle_text = "not read" if idle is None else f"{1000 * idle:.2f} ms"
ms = lambda v: f"{1000 * statistics.median(v):.1f}" if v else "-"
print(f"  window CPU per call, ms (median; the page's resting CPU over 0.1 s: {idle_text}): get_all_transcripts "
      f"{ms(window_cpu)} against sqlite3's {ms(sqlite_cpu)}, get_transcript_list {ms(lwindow_cpu)} against "
      f"{ms([sc for _, sc in lsqlite])}")
for name, v in (("desktop get_all_transcripts time / sqlite3 -json (goal <= 1.0)", times),
                ("desktop get_all_transcripts CPU of the window's processes / sqlite3 -json's (goal <= 1.0)", cpu),
                ("desktop get_transcript_list time / sqlite3 -json of its rows (goal <= 1.0; 1 ms steps)", ltimes),
                ("desktop get_transcript_list CPU / sqlite3 -json's (goal <= 1.0)", lcpu),
                ("desktop peak memory of window and web process above resting / reply size (goal <= 1.5)", mems),
                ("desktop peak memory above the memory before the first call / reply size", from_fresh)):
    if v:
        v.sort()
        print(f"  {name}: min {v[0]:.2f}  median {statistics.median(v):.2f}")
PY
}

for n in "${counts[@]}"; do
  grow_to "$n"
  run_program get_all_transcripts >/dev/null  # warm the file cache for both sides
  for h in $hosts; do
    case "$h" in
      oneshot) one_shot_host "$n" ;;
      browser) browser_host "$n" ;;
      desktop) desktop_host "$n" ;;
    esac
  done
done
echo "bench: at the end $(uptime)"
