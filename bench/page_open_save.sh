#!/usr/bin/env bash
# Proofreader benchmark in the desktop window: a transcript of WORDS words (default 30000) over a
# recording of SECONDS seconds (default 3600) in four channel files plus a mix, with its peaks stored.
# Prints the time from navigation to the first editable paragraph and to the drawn waveform beside a
# plain editable page of the same words (reference), then a save of all words after a one-word edit:
# commit to stored row, the longest main-thread stall meanwhile and the thread's busy time (its turns
# of 8 ms or more), beside the bare write command;
# the first save after opening apart from the later ones. The saves begin under a second after the last
# opening, while the page still builds the editors of the paragraphs near the screen and starts its media;
# with SETTLE_MS the first edit waits that long (3000 is enough here) after the opening, so the first
# save is measured on a page that has finished opening. WORDS may list sizes ("30000,100000"): each
# gets a window of its own and RUNS (at least 5, the default) interleaved pairs: an opening and the
# reference page, a save and the bare write; min and median of each pair's ratio, in wall time and in
# CPU time of the window's processes (each step's CPU counts a 0.25 s rest before it, printed
# apart). Pin it
# (taskset -c 0-3 bench/page_open_save.sh ...): the window and its web processes inherit the cores.
# Usage: bench/page_open_save.sh [PROGRAM] [WORDS] [SECONDS] [RUNS] [SETTLE_MS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prog="${1:-$root/build/zel-ii}"
words="${2:-30000}"
seconds="${3:-3600}"
runs="${4:-5}"
settle="${5:-0}"
if [ "$runs" -lt 5 ]; then echo "bench: $runs runs are too few to compare; making 5" >&2; runs=5; fi
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$prog" "$words" "$seconds" "$runs" "$settle"; fi
if [[ "$words" == *,* ]]; then
  for n in ${words//,/ }; do "$0" "$prog" "$n" "$seconds" "$runs" "$settle"; done
  exit
fi
echo "bench: $words words, $runs pairs; $(nproc) cores allowed; $(uptime)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" APPDATA="$work/home/appdata" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export XDG_CACHE_HOME="$work/home/cache" TMPDIR="$work" GST_AUDIO_SINK=fakesink ZEL_FILE_SERVER_PORT=0
mkdir -p "$HOME"
rec="$work/rec"
mkdir -p "$rec"
echo "making ${seconds} s of audio in four channels and a mix…" >&2
for c in 0 1 2 3; do
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "sine=frequency=$((300 + 110 * c)):sample_rate=16000:duration=$seconds" \
    -af "volume='if(lt(mod(t,8),4),1,0.05)':eval=frame" -ac 1 -c:a libmp3lame -b:a 24k "$rec/ch$c.mp3" &
done
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=$seconds" \
  -ac 1 -c:a libmp3lame -b:a 32k "$rec/hearing_mix.mp3" &
wait

cat > "$work/bench.js" <<JS
const WORDS = $words, SECONDS = $seconds, RUNS = $runs, SETTLE_MS = $settle, REC = "$rec", BUSY_GAP_MS = 8;
JS
cat >> "$work/bench.js" <<'JS'
const post = async (cmd, args) => {
  const r = await window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key }));
  return r === undefined || r === null || r === "" ? null : JSON.parse(r);
};
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const rest = (ms) => new Promise((r) => setTimeout(r, ms));
// The bench reads the window's CPU time at each of these marks; the page rests a moment after a
// mark that begins a step, so that the reading falls before the step.
const cpuMark = (name) => console.log(`smoke-mark cpu-${name}`);
const until = async (fn, ms = 120000) => {
  const t0 = performance.now();
  for (;;) {
    const v = fn();
    if (v) return v;
    if (performance.now() - t0 > ms) throw new Error("timed out");
    await frame();
  }
};
await until(() => document.querySelector('[data-app-frame] [data-screen="Transcripts"]'));
const mix = `${REC}/hearing_mix.mp3`;
const channels = [0, 1, 2, 3].map((c) => `${REC}/ch${c}.mp3`);
const id = await post("process_audio_files", { request: { files: [mix], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true } });
const vocab = ["the", "witness", "said", "that", "she", "was", "at", "home", "on", "Tuesday", "evening", "and"];
const step = SECONDS / WORDS;
const list = [];
for (let i = 0; i < WORDS; i++) {
  const para = Math.floor(i / 60);
  list.push({ word: vocab[i % vocab.length], start: i * step, end: i * step + step * 0.8, speaker: `Speaker ${para % 4}`, channel: para % 4, tokenOrigin: "whisperx" });
}
const text = list.map((w) => w.word).join(" ");
const rawJson = JSON.stringify(list);
await post("update_transcript_data", { id, fullText: text, rawJson, renderedText: text });
await post("update_transcript_channel_files", { id, channelFiles: JSON.stringify({ allMixPath: mix, channelPaths: channels }) });
await post("update_transcript_channel_config", { id, channelConfig: JSON.stringify(channels.map((path, index) => ({ index, label: ["Judge", "Crown", "Defence", "Witness"][index], path, enabled: true, volume: 1 }))) });
await post("compute_and_save_waveform_peaks", { transcriptId: id, filePath: mix, maxBins: 4000 });
await post("compute_and_save_all_channel_peaks", { transcriptId: id, channelPaths: channels, maxBinsPerChannel: 1500 });
await post("update_transcript_status", { id, status: "COMPLETED" });
// The peaks were made in this session, as the readiness gate makes them before a first open.
sessionStorage.setItem(`zel_proof_ch_peaks_paths_${id}`, `${mix}\n${channels.join("|")}`);

const drawn = () => {
  const box = document.querySelector("[data-waveform='composite']");
  if (!box) return false;
  for (const c of box.querySelectorAll("canvas")) {
    if (!c.width || !c.height) continue;
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < d.length; i += 4 * 97) if (d[i] !== 0) return true;
  }
  return false;
};
const editable = () => document.querySelector('[data-proofreader-block-index="0"] [contenteditable="true"]');
// What the window's processes take over a rest as long as the one after a step's first mark: each
// step's CPU time counts one such rest besides the step.
for (let i = 0; i < 3; i++) {
  cpuMark(`idle-${i}`);
  await rest(250);
  cpuMark(`idleend-${i}`);
  await rest(250);
}
// Each opening is paired with the reference right before it: the same words as a plain editable page
// in the same window, made on the library screen (with the proofreader's page gone, so that neither
// side's figures hold the other's work: the proofreader goes on building editors after its first
// paragraph).
const open = [];
const ref = [];
for (let run = 0; run < RUNS; run++) {
  history.pushState({}, "", "/transcripts");
  dispatchEvent(new PopStateEvent("popstate"));
  await until(() => document.querySelector('[data-screen="Transcripts"]'));
  await rest(250);
  cpuMark(`ref-${run}`);
  await rest(250);
  const r0 = performance.now();
  const parsed = JSON.parse(rawJson);
  const div = document.createElement("div");
  div.contentEditable = "true";
  for (let i = 0; i < parsed.length; i += 60) {
    const p = document.createElement("p");
    p.textContent = parsed.slice(i, i + 60).map((w) => w.word).join(" ");
    div.appendChild(p);
  }
  document.body.appendChild(div);
  await frame();
  void div.offsetHeight;
  ref.push(performance.now() - r0);
  div.remove();
  cpuMark(`refend-${run}`);
  await rest(250);
  cpuMark(`open-${run}`);
  await rest(250);
  const t0 = performance.now();
  history.pushState({}, "", `/transcripts/${encodeURIComponent(id)}`);
  dispatchEvent(new PopStateEvent("popstate"));
  let tEdit = null;
  let tWave = null;
  await until(() => {
    const now = performance.now();
    if (tEdit === null && editable()) tEdit = now - t0;
    if (tWave === null && drawn()) tWave = now - t0;
    return tEdit !== null && tWave !== null;
  });
  open.push({ editable: tEdit, waveform: tWave });
  cpuMark(`openend-${run}`);
  await rest(500);
}

// A save of all words after a one-word edit: the stall meter counts how long the main thread was away.
const editors = () => document.querySelectorAll('[contenteditable="true"]').length;
const editorsBefore = editors();
if (SETTLE_MS > 0) await new Promise((r) => setTimeout(r, SETTLE_MS));
const editorsAtEdit = editors();
const saves = [];
const bare = [];
for (let run = 0; run < RUNS; run++) {
  // The step counted in CPU time holds the one-word edit and its save.
  cpuMark(`save-${run}`);
  await rest(250);
  const ed = editable();
  ed.focus();
  document.execCommand("selectAll");
  const first = (ed.innerText || "").trim().split(/\s+/);
  first[1] = `edit${run}`;
  document.execCommand("insertText", false, first.join(" "));
  // The editor applies the text in a task of its own and takes the focus back if it has gone by then:
  // the blur comes after that, as a person's would, so the save measured is the blur's commit.
  await frame();
  await frame();
  let longest = 0;
  let longestAt = 0;
  let busy = 0;
  let last = performance.now();
  let metering = true;
  const tick = () => {
    const now = performance.now();
    // The page's own work: the meter's turns that came 8 ms or more late (an idle turn comes in a
    // few milliseconds), counted whole.
    if (now - last >= BUSY_GAP_MS) busy += now - last;
    if (now - last > longest) {
      longest = now - last;
      longestAt = last - t0;
    }
    last = now;
    if (metering) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  // The status line alone: reading the whole page's text would itself stall a page of this size.
  const status = () => (document.querySelector("[data-save-status]")?.textContent ?? "").trim();
  const before = status();
  const t0 = performance.now();
  ed.blur();
  const sync = performance.now() - t0;
  await until(() => {
    const m = status();
    return /^Saved \d/.test(m) && m !== before;
  });
  const stored = performance.now() - t0;
  metering = false;
  saves.push({ stored, sync, longest: Math.max(longest, sync), longestFrom: Math.round(longestAt), busy: Math.round(busy) });
  cpuMark(`saveend-${run}`);
  await rest(850);
  cpuMark(`bare-${run}`);
  await rest(250);
  const b0 = performance.now();
  await post("update_transcript_data", { id, fullText: text, rawJson, renderedText: text });
  bare.push(performance.now() - b0);
  cpuMark(`bareend-${run}`);
  await rest(250);
}
return { open, ref, saves, bare, editors: { beforeWait: editorsBefore, atFirstEdit: editorsAtEdit, end: editors() } };
JS

med() { python3 -c 'import sys,statistics; v=[float(x) for x in sys.argv[1:]]; print(f"{statistics.median(v):.0f}")' "$@"; }
# The window runs in the background so that the CPU time of its processes (the host, the web and
# network processes) can be read at the page's marks, as bench/library_list.sh reads it.
ZEL_SMOKE_SCRIPT="$work/bench.js" ZEL_SMOKE_CONSOLE=1 timeout 1800 "$prog" >"$work/stdout" 2>"$work/stderr" &
pid=$!
python3 "$root/bench/tree_cpu.py" --marks "$work/stderr" "$pid" >"$work/cpu" &
follower=$!
wait "$pid" || true
wait "$follower" || true
out="$(grep '^smoke-result ' "$work/stdout" | head -1 || true)"
if [ -z "$out" ]; then echo "no result"; tail -20 "$work/stderr"; exit 1; fi
python3 - "$out" "$settle" "$work/cpu" <<'PY'
import json, statistics, sys
r = json.loads(sys.argv[1][len("smoke-result "):])
# CPU seconds of the window's processes at each mark; a step's time is from its mark to its end mark.
at = dict(l.split() for l in open(sys.argv[3]) if len(l.split()) == 2)
span = lambda step, i: 1000 * (float(at[f"{step}end-{i}"]) - float(at[f"{step}-{i}"])) if f"{step}end-{i}" in at and f"{step}-{i}" in at else None
cpu = {step: [span(step, i) for i in range(len(r["open"]))] for step in ("open", "ref", "save", "bare")}
idle = [v for v in (span("idle", i) for i in range(3)) if v is not None]
if not isinstance(r, dict) or "open" not in r:
    print("benchmark failed:", r); sys.exit(1)
m = lambda v: statistics.median(v)
ed = m([o["editable"] for o in r["open"]]); wave = m([o["waveform"] for o in r["open"]]); ref = m(r["ref"])
bare = m(r["bare"])
pair = lambda a, b: f"min {min(x / y for x, y in zip(a, b)):.2f} median {m([x / y for x, y in zip(a, b)]):.2f}"
eds = r.get("editors", {})
print(f"paragraph editors at the first edit: {eds.get('atFirstEdit')} (at the end: {eds.get('end')}); wait before it {sys.argv[2]} ms")
print(f"open: first editable paragraph {ed:.0f} ms (goal < 2000), waveform drawn {wave:.0f} ms (goal < 3000); plain editable page of the same words {ref:.0f} ms; ratio per pair {pair([o['editable'] for o in r['open']], r['ref'])}")
# The first save after opening runs the save's code for the first time in the page, so it is shown apart.
first, later = r["saves"][:1], r["saves"][1:]
for label, group in (("first save", first), ("later saves", later)):
    if not group: continue
    st = m([s["stored"] for s in group]); sync = m([s["sync"] for s in group]); stalls = [s["longest"] for s in group]
    at = ", ".join(str(s.get("longestFrom", "?")) for s in group)
    busy = [s["busy"] for s in group if "busy" in s]
    busy_text = f"; main thread busy (turns of 8 ms or more) min {min(busy):.0f} / median {m(busy):.0f} ms" if busy else ""
    print(f"{label}: commit to stored row {st:.0f} ms; longest main-thread stall min {min(stalls):.0f} / median {m(stalls):.0f} ms{busy_text} "
          f"(blur handler {sync:.0f} ms; began {at} ms after the commit) (goal < 100); bare write command {bare:.0f} ms; ratio {st / bare:.2f}")
print(f"saves, commit to stored row / bare write, per pair: {pair([s['stored'] for s in r['saves']], r['bare'])}")
def cpu_line(what, a, b, other):
    pairs = [(x, y) for x, y in zip(a, b) if x is not None and y is not None]
    if not pairs:
        print(f"CPU {what}: not read"); return
    ratios = [x / max(y, 1e-3) for x, y in pairs]
    print(f"CPU of the window's processes, {what}: median {m([x for x, _ in pairs]):.0f} ms against {other}'s {m([y for _, y in pairs]):.0f} ms; "
          f"ratio per pair min {min(ratios):.2f} median {m(ratios):.2f}")
if idle:
    print(f"CPU of the window's processes over a 0.25 s rest (counted in each step's CPU below): median {m(idle):.0f} ms (min {min(idle):.0f})")
cpu_line("opening (to the editable paragraph and the drawn waveform)", cpu["open"], cpu["ref"], "the plain page")
cpu_line("one-word edit and save (to the stored row)", cpu["save"], cpu["bare"], "the bare write")
print("cpu ms:", json.dumps(cpu))
print("runs:", json.dumps(r))
PY
echo "bench: at the end $(uptime)"
