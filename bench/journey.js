// The journey's figures in the desktop window under Xvfb (release build, prediction fake, sound to a
// null sink), each printed beside its goal:
//   1. a MINUTES-long four-channel recorder file dropped on the window: drop to row, drop to Completed,
//      the native work (the wait on the prediction service, measured, taken off) beside the plain ffmpeg
//      commands of the same split and segmenting (the very command lines the program ran, recorded
//      through a PATH shim and run again as concurrently as the program ran them),
//      open to the first editable paragraph, seek to sound, keystroke p95, save main-thread time, the
//      package export beside `zip -6` of the same files, resident memory of all the program's processes;
//   2. a package of WORDS words with a HOURS-long recording dropped on a fresh window: open to the first
//      editable paragraph, seek, keystrokes, save and resident memory.
// Usage: taskset -c 0-3 node bench/journey.js [MINUTES=60] [WORDS=100000] [HOURS=3]   (the window, the
// replayed tools and zip all run on the cores node is given; ZEL_BIN: default build/zel-ii;
// MINUTES 0 leaves out the first part, WORDS 0 the second). For finding out where the memory is:
// ZEL_BENCH_SMAPS=DIR keeps each process's memory map, ZEL_BENCH_LOG=FILE the window's output, and
// ZEL_BENCH_PRELUDE=FILE runs that file's script in the page before the bench's own (to log calls, say).
const { execFileSync, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const root = path.resolve(__dirname, "..");
process.env.ZEL_BIN = process.env.ZEL_BIN || path.join(root, "build/zel-ii");
process.env.ZEL_PREDICTION_FAKE = process.env.ZEL_PREDICTION_FAKE || path.join(path.dirname(process.env.ZEL_BIN), "zel-prediction-fake");
process.env.ZEL_DRAG_SOURCE = process.env.ZEL_DRAG_SOURCE || [path.join(path.dirname(process.env.ZEL_BIN), "zel-drag-source"), path.join(root, "build/test/zel-drag-source")].find((f) => fs.existsSync(f));
process.env.ZEL_DIALOG_ANSWERER = process.env.ZEL_DIALOG_ANSWERER || [path.join(path.dirname(process.env.ZEL_BIN), "zel-dialog-answerer.so"), path.join(root, "build/test/zel-dialog-answerer.so")].find((f) => fs.existsSync(f));
const e2e = path.join(root, "tests/e2e");
const { freshHome, stopProcess, startPredictionFake, startXvfb, startDesktopWindow, dragFilesOntoWindow, clickInWindow, writeStoredZip } = require(path.join(e2e, "harness.js"));
const { dialogEnv } = require(path.join(e2e, "journey-common.js"));

const [MINUTES = 60, WORDS = 100000, HOURS = 3] = process.argv.slice(2).map(Number);
const KEYS = 40;
const ffmpeg = (args) => execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", ...args]);
const ms = (v) => (typeof v === "number" ? `${Math.round(v)} ms` : "n/a");
const line = (what, value, goal) => console.log(`${what.padEnd(58)} ${String(value).padStart(12)}   goal ${goal}`);

// The figures both parts take in the open proofreader: seek, keystrokes and the save.
function proofreadingLines(t) {
  line("media start: longest main-thread stall (5 s after open)", ms(t.mediaStartLongest), "<= 100 ms");
  line("  sum of the stalls over 50 ms", ms(t.mediaStartStalled), "");
  line("seek to sound", ms(t.seekToSound), "<= 200 ms");
  if (t.seekError) console.log(`  (seek not measured: ${t.seekError})`);
  line(`keystroke p95 (${KEYS} keys)`, ms(t.keystrokeP95), "<= 16 ms");
  line("  of which the key's handlers (p95)", ms(t.keystrokeHandlerP95), "");
  line("  idle frame interval (median / p95)", `${ms(t.idleFrameP50)} / ${ms(t.idleFrameP95)}`, "");
  line("  a plain editable on the same page (p95)", ms(t.plainKeystrokeP95), "");
  line("save: main-thread work (blur to next frame)", ms(t.saveMainThread), "<= 100 ms");
}

// Every process of the window: the program and its descendants (web, network and tool processes),
// each as [pid, rss in kB, command name].
function windowProcesses(pid) {
  const rows = execFileSync("ps", ["-e", "-o", "pid=,ppid=,rss=,comm="], { encoding: "utf8" }).trim().split("\n").map((l) => l.trim().split(/\s+/));
  const mine = new Set([pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [p, pp] of rows) if (mine.has(Number(pp)) && !mine.has(Number(p))) { mine.add(Number(p)); grew = true; }
  }
  return rows.filter(([p]) => mine.has(Number(p))).map(([p, , rss, comm]) => [Number(p), Number(rss), comm]);
}

const residentMb = (pid) => windowProcesses(pid).reduce((a, [, rss]) => a + rss, 0) / 1024;

// Who holds it: each process of the window with its anonymous, file-backed and shared resident parts.
function residentByProcess(pid) {
  return windowProcesses(pid).map(([p, rss, comm]) => {
    let part = {};
    try {
      for (const l of fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8").split("\n")) {
        const m = l.match(/^(Rss|Anonymous|Shared_Clean|Private_Clean|Pss_Anon|Pss_File|Pss_Shmem):\s+(\d+)/);
        if (m) part[m[1]] = Math.round(Number(m[2]) / 1024);
      }
    } catch { part = {}; }
    return `${comm} ${Math.round(rss / 1024)} MB (anon ${part.Anonymous ?? "?"}, pss file ${part.Pss_File ?? "?"}, pss shmem ${part.Pss_Shmem ?? "?"})`;
  });
}

// With ZEL_BENCH_SMAPS=DIR, each process's whole memory map is copied to DIR/WHEN/COMM.PID.smaps (at the
// window's "ready" and when the memory figure is taken), for reading which mappings hold the memory.
function keepMaps(pid, when) {
  if (!process.env.ZEL_BENCH_SMAPS) return;
  const dir = path.join(process.env.ZEL_BENCH_SMAPS, when);
  fs.mkdirSync(dir, { recursive: true });
  for (const [p, , comm] of windowProcesses(pid)) {
    try { fs.writeFileSync(path.join(dir, `${comm}.${p}.smaps`), fs.readFileSync(`/proc/${p}/smaps`)); } catch {}
  }
}

// ffmpeg and ffprobe on PATH that record each command line and its wall time before running the real one.
function toolShims(dir, log) {
  fs.mkdirSync(dir, { recursive: true });
  for (const tool of ["ffmpeg", "ffprobe"]) {
    const real = execFileSync("bash", ["-c", `command -v ${tool}`], { encoding: "utf8" }).trim();
    fs.writeFileSync(path.join(dir, tool), `#!/bin/bash
s=$(date +%s%N); ${real} "$@"; rc=$?; e=$(date +%s%N)
{ printf '%s %s %s %s' "$s" "$e" "$rc" ${tool}; printf ' %q' "$@"; printf '\\n'; } >> ${JSON.stringify(log)}
exit $rc
`, { mode: 0o755 });
  }
}

async function windowRun(home, x, mode, drop, env) {
  let script = `const MODE = ${JSON.stringify(mode)}; const KEYS = ${KEYS};\n` + fs.readFileSync(path.join(__dirname, "journey-window.js"), "utf8");
  if (process.env.ZEL_BENCH_PRELUDE) script = fs.readFileSync(process.env.ZEL_BENCH_PRELUDE, "utf8") + "\n" + script;
  const win = startDesktopWindow(home, x.display, script, { env, timeoutMs: 3 * 3600 * 1000 });
  let said = "";
  win.proc.stdout.on("data", (d) => { said += d; });
  win.proc.stderr.on("data", (d) => { said += d; });
  await win.mark("ready");
  const rssReady = residentMb(win.proc.pid);
  keepMaps(win.proc.pid, "ready");
  const dragged = await dragFilesOntoWindow(x.display, "ZEL-II", [drop], { timeoutS: 60 });
  if (dragged !== "dropped") throw new Error(`drag: ${dragged}`);
  // The page says where a user would click: the play button, the recording's overview to seek, then
  // a paragraph on screen to type into.
  for (const mark of ["play-at", "seek-at", "type-at"]) {
    win.mark(mark).then(() => {
      const [, px, py] = said.match(new RegExp(`smoke-mark ${mark} (\\d+) (\\d+)`));
      clickInWindow(x.display, px, py);
    }, () => {});
  }
  await win.mark("measured");
  const rss = residentMb(win.proc.pid);
  const byProcess = residentByProcess(win.proc.pid);
  keepMaps(win.proc.pid, "measured");
  // The same three seconds later, the page idle: what the script engine had not collected yet at the
  // mark (the copies of the words that the open, the save and the bench's reads made) is mostly gone.
  await new Promise((r) => setTimeout(r, 3000));
  const rssSettled = residentMb(win.proc.pid);
  const byProcessSettled = residentByProcess(win.proc.pid);
  const run = await win.done;
  if (process.env.ZEL_BENCH_LOG) fs.writeFileSync(process.env.ZEL_BENCH_LOG, said);
  if (!run.result || run.result.error) throw new Error(`window: ${JSON.stringify(run.result)}\n${run.stderr.slice(-3000)}`);
  // The program logs how long writing a package took, the save dialog aside.
  const wrote = said.match(/Exported .* in (\d+) ms/);
  return { ...run.result, rss, byProcess, rssReady, rssSettled, byProcessSettled, writeMs: wrote ? Number(wrote[1]) : undefined };
}

// A package of `words` words over `hours` of mono speech-band tone, as the program's export writes one.
function writeLargePackage(file, words, hours) {
  const audio = `${file}.mp3`;
  ffmpeg(["-f", "lavfi", "-i", `sine=f=300:r=8000:d=${hours * 3600}`, "-ac", "1", "-c:a", "libmp3lame", "-b:a", "8k", audio]);
  const span = (hours * 3600) / words;
  const vocab = ["the", "witness", "said", "that", "she", "was", "at", "home", "on", "Tuesday", "evening", "and"];
  const list = [];
  for (let i = 0; i < words; i++) {
    list.push({ word: vocab[i % vocab.length], start: +(i * span).toFixed(3), end: +(i * span + span * 0.8).toFixed(3), speaker: `SPEAKER_0${Math.floor(i / 60) % 3}`, tokenOrigin: "whisperx" });
  }
  const original = "/recordings/long hearing.mp3";
  writeStoredZip(file, [
    { name: "manifest.json", data: JSON.stringify({ kind: "zel-transcript", version: 2, createdAt: "2026-01-01T00:00:00Z", primaryAudioOriginalPath: original, assets: [{ originalPath: original, entryPath: "assets/long hearing.mp3", fileName: "long hearing.mp3" }] }) },
    { name: "transcript.json", data: JSON.stringify({ version: 2, audioPath: original, words: list, paragraphs: [], status: "COMPLETED" }) },
    { name: "assets/long hearing.mp3", data: fs.readFileSync(audio) },
  ]);
  fs.rmSync(audio);
  return file;
}

// The recorded tool runs again as plain commands: each starts once every run that had ended before it
// started in the program's run has ended here, so runs the program made side by side run side by
// side. Answers the wall time in milliseconds.
async function replayTools(cmds) {
  const { spawn } = require("node:child_process");
  const sorted = [...cmds].sort((a, b) => a.s - b.s);
  const finished = new Map();
  const began = process.hrtime.bigint();
  for (const c of sorted) {
    await Promise.all(sorted.filter((d) => d.e <= c.s).map((d) => finished.get(d)));
    const extra = c.tool === "ffmpeg" ? "-y " : "";
    finished.set(c, new Promise((resolve) => {
      spawn("bash", ["-c", `${c.tool} ${extra}${c.args} </dev/null >/dev/null 2>&1`], { stdio: "ignore" }).on("close", resolve);
    }));
  }
  await Promise.all(finished.values());
  return Number(process.hrtime.bigint() - began) / 1e6;
}

// A pass-through to the prediction fake that notes when each prediction was created and polled.
function predictionProxy(target) {
  const http = require("node:http");
  const log = [];
  const to = new URL(target);
  const server = http.createServer((req, res) => {
    const began = Date.now();
    const up = http.request({ host: to.hostname, port: to.port, path: req.url, method: req.method, headers: req.headers }, (r) => {
      res.writeHead(r.statusCode, r.headers);
      let body = "";
      r.on("data", (d) => { body += d; res.write(d); });
      r.on("end", () => {
        res.end();
        log.push({ method: req.method, url: req.url, began, ended: Date.now(), body });
      });
    });
    req.pipe(up);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, log, baseUrl: `http://127.0.0.1:${server.address().port}` })));
}

// From each prediction's creation (its answer) to the start of the first poll that found it no longer
// "starting" or "processing"; the union of those spans, in milliseconds.
function waitedOnPredictions(log) {
  const spans = [];
  for (const c of log.filter((l) => l.method === "POST" && /predictions$/.test(l.url))) {
    let id;
    try { id = JSON.parse(c.body).id; } catch { continue; }
    const done = log.find((l) => l.method === "GET" && l.url.endsWith(`/predictions/${id}`) && l.began >= c.ended && !/"status":"(starting|processing)"/.test(l.body));
    if (done) spans.push([c.ended, done.began]);
  }
  spans.sort((a, b) => a[0] - b[0]);
  let total = 0;
  let until = -Infinity;
  for (const [a, b] of spans) {
    const from = Math.max(a, until);
    if (b > from) total += b - from;
    until = Math.max(until, b);
  }
  return total;
}

const loadLine = () => `load ${require("node:os").loadavg().map((l) => l.toFixed(2)).join(" ")} on ${require("node:os").availableParallelism()} of ${require("node:os").cpus().length} cores`;

async function main() {
  console.log(`bench: ${loadLine()}`);
  const x = await startXvfb();
  const fake = await startPredictionFake(["--processing-polls", "0"]);
  const proxy = await predictionProxy(fake.baseUrl);
  const fakeLog = proxy.log;
  const homes = [];
  try {
    if (MINUTES > 0) {
      // 1. The recorder file's journey.
      const home = freshHome("zel-bench-journey-");
      homes.push(home);
      const shims = path.join(home.dir, "shims");
      const log = path.join(home.dir, "tools.log");
      toolShims(shims, log);
      const exportsDir = path.join(home.dir, "exports");
      fs.mkdirSync(exportsDir);
      const trm = path.join(home.dir, "hearing.trm");
      const seconds = MINUTES * 60;
      const tone = (f) => ["-f", "lavfi", "-i", `sine=f=${f}:r=16000:d=${seconds}`];
      process.stdout.write(`making a ${MINUTES}-minute four-channel recorder file… `);
      ffmpeg([...tone(440), ...tone(550), ...tone(660), ...tone(880), "-filter_complex",
        "[0:a][1:a][2:a][3:a]join=inputs=4:channel_layout=4.0:map=0.0-FL|1.0-FR|2.0-FC|3.0-BC[out]", "-map", "[out]",
        "-c:a", "aac", "-b:a", "64k", "-f", "adts", trm]);
      console.log("done");
      // With its log on, the program reports how long writing the package took.
      const env = { ...dialogEnv(x.display, exportsDir), ZEL_DEBUG: "1", ZEL_REPLICATE_BASE_URL: proxy.baseUrl, GST_AUDIO_SINK: "fakesink", PATH: `${shims}:${process.env.PATH}` };
      const a = await windowRun(home, x, "drop", trm, env);

      // The same tool commands again as plain runs, side by side as the program ran them.
      const cmds = fs.readFileSync(log, "utf8").trim().split("\n").map((l) => {
        const [s, e, rc, tool, ...rest] = l.split(" ");
        return { s: Number(s), e: Number(e), wall: (Number(e) - Number(s)) / 1e6, rc: Number(rc), tool, args: rest.join(" ") };
      });
      const replay = await replayTools(cmds);
      // The wait on the prediction service, as measured between the program and the fake: from each
      // prediction's creation to the poll that found it done (overlapping waits counted once).
      const predictionWait = waitedOnPredictions(fakeLog);
      const native = a.times.dropToCompleted - predictionWait;

      // The package beside zip -6 of the same files.
      const pkg = a.times.packagePath;
      const unpacked = path.join(home.dir, "unpacked");
      fs.mkdirSync(unpacked);
      execFileSync("unzip", ["-q", pkg, "-d", unpacked]);
      const zipBegan = process.hrtime.bigint();
      execFileSync("zip", ["-q", "-6", "-r", path.join(home.dir, "reference.zip"), "."], { cwd: unpacked });
      const zipMs = Number(process.hrtime.bigint() - zipBegan) / 1e6;

      console.log(`\n${MINUTES}-minute four-channel recorder file, desktop window (${cmds.length} tool runs)`);
      line("drop to row on screen", ms(a.times.dropToRow), "(shown at once)");
      line("drop to Completed (against the fake)", ms(a.times.dropToCompleted), "");
      line("  of which waiting on the prediction service (measured)", ms(predictionWait), "");
      line("  native work (the rest)", ms(native), "");
      line("  plain ffmpeg/ffprobe, same command lines, as concurrent as the program's", ms(replay), "");
      line("  ratio native / plain", (native / replay).toFixed(2) + "x", "<= 1.3x");
      line("open to first editable paragraph", ms(a.times.openToEditable), `<= 2 s (at 30,000 words; here ${a.wordCount})`);
      proofreadingLines(a.times);
      line("package export (menu to message, the dialog included)", ms(a.times.packageExport), "");
      line("  the program writing the package", ms(a.writeMs), "");
      line("  zip -6 of the same files", ms(zipMs), "");
      line("  ratio writing / zip -6 (the write alone: package_export.sh compares whole commands)", (a.writeMs / zipMs).toFixed(2) + "x", "");
      line("resident memory, all processes, end of journey", `${Math.round(a.rss)} MB`, "< 1024 MB");
      for (const p of a.byProcess) console.log(`  ${p}`);
      line("  the same 3 s later, the page idle", `${Math.round(a.rssSettled)} MB`, "");
    }

    // 2. The large transcript.
    if (WORDS > 0) {
      const big = freshHome("zel-bench-large-");
      homes.push(big);
      process.stdout.write(`\nmaking a package of ${WORDS} words with a ${HOURS}-hour recording… `);
      const zel = writeLargePackage(path.join(big.dir, "long hearing.zel"), WORDS, HOURS);
      console.log("done");
      const b = await windowRun(big, x, "open", zel, { ...dialogEnv(x.display, big.dir), GST_AUDIO_SINK: "fakesink" });
      console.log(`${WORDS} words, ${HOURS}-hour recording, desktop window`);
      line("drop to row on screen", ms(b.times.dropToRow), "(shown at once)");
      line("drop to imported", ms(b.times.dropToImported), "");
      line("open to first editable paragraph", ms(b.times.openToEditable), "<= 2 s at 30,000 words");
      proofreadingLines(b.times);
      line("resident memory, all processes, after opening", `${Math.round(b.rss)} MB`, "< 1024 MB");
      for (const p of b.byProcess) console.log(`  ${p}`);
      line("  the same 3 s later, the page idle", `${Math.round(b.rssSettled)} MB`, "");
      for (const p of b.byProcessSettled) console.log(`    ${p}`);
      line("  before the drop (the library screen)", `${Math.round(b.rssReady)} MB`, "");
    }
    console.log(`bench: ${loadLine()} at the end`);
  } finally {
    proxy.server.close();
    await stopProcess(fake && fake.proc);
    await stopProcess(x.proc);
    for (const h of homes) h.remove();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
