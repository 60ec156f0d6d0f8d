// The library page polling 1,000 transcripts of 10,000 words every 3 s, in headless Chromium against
// the browser host and in the desktop window under Xvfb: main-thread tasks over 50 ms per poll
// (Chromium's own trace, and a 5 ms heartbeat that works in both web views), the page's time per poll
// (round trip of the light list, then reply to painted frame), the reply's size, beside a reference
// that only fetches and parses the same list; then, in the desktop window, the time from a real drop
// (XDND from a drag source) to the new row on screen. CPU time of the page's processes (the window's,
// or the browser host's and Chromium's) beside the polls' and the reference's wall figures.
// With ZEL_BENCH_CHURN=1 one record's status and percentage change every 1.5 s during the polls (a job
// moving a transcript on), so each poll reads a changed list.
// Usage: node bench/library_page.js [PROGRAM] [COUNT] [SECONDS] [chromium|desktop|both]
//   (run from the repository root; PROGRAM defaults to the release build, build/zel-ii)
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");

const bin = path.resolve(process.argv[2] || "build/zel-ii");
const count = Number(process.argv[3] || 1000);
const seconds = Number(process.argv[4] || 30);
const which = process.argv[5] || "both";
process.env.ZEL_BIN = bin;
const harness = require("../tests/e2e/harness.js");

function seed(home) {
  const inv = (...a) => execFileSync(bin, ["--invoke", ...a], { env: home.env, cwd: home.dir, stdio: ["ignore", "pipe", "pipe"] });
  inv("get_transcript_list");
  const db = execFileSync("find", [home.dir, "-name", "*.db"], { encoding: "utf8" }).trim().split("\n")[0];
  home.db = db;
  const words = Array.from({ length: 10000 }, (_, i) => ({ word: `word${i % 97}`, start: i * 0.5, end: i * 0.5 + 0.4 }));
  const text = words.map((w) => w.word).join(" ");
  fs.writeFileSync(path.join(home.dir, "w.json"), JSON.stringify(words));
  fs.writeFileSync(path.join(home.dir, "t.txt"), text);
  execFileSync("sqlite3", [db, `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ${count})
    INSERT INTO simple_transcripts (id, filename, status, created_at, full_text, raw_json, rendered_text, word_count_initial,
      word_count_final, step_results, duration)
    SELECT 't' || i, 'hearing ' || i || '.mp3', CASE WHEN i % 10 = 0 THEN 'whisperx-transcription-chunked' ELSE 'COMPLETED' END,
      printf('2025-%02d-%02dT%02d:00:00Z', 1 + (i * 7) % 12, 1 + i % 28, i % 24),
      CAST(readfile('${home.dir}/t.txt') AS TEXT), CAST(readfile('${home.dir}/w.json') AS TEXT), CAST(readfile('${home.dir}/t.txt') AS TEXT),
      10000, 9990, '[{"stepId":"a","success":true,"executionTime":1200}]', 5000.0 FROM n`]);
}

// Runs in the page (either web view) as the body of an async function with MS and CALL (a function
// that fetches and parses the light list once, returning the reply's length) defined: a heartbeat
// for main-thread stalls, and the timing of every list poll the page makes through its bridge. The
// bench reads the CPU time of the page's processes at the "cpu-" marks: over the polling, over the
// reference's calls (a 0.3 s rest before them included, so that the reading falls before the
// calls) and over a rest as long, alone.
const PROBE = `
const now = () => performance.now();
const rest = (ms) => new Promise((r) => setTimeout(r, ms));
console.log("smoke-mark cpu-polls");
const polls = [];
const stalls = [];
window.__zelPollDone = (t0, t1, size) => {
  requestAnimationFrame(() => polls.push({ wait: t1 - t0, apply: now() - t1, size }));
};
let last = now();
const start = now();
const at = [];
const beat = setInterval(() => { const t = now(); if (t - last > 50) { stalls.push(t - last); at.push(Math.round(last - start)); } last = t; }, 5);
await new Promise((r) => setTimeout(r, MS));
clearInterval(beat);
window.__zelPollDone = null;
console.log("smoke-mark cpu-pollsend");
await rest(300);
console.log("smoke-mark cpu-ref");
await rest(300);
const ref = [];
let size = 0;
for (let i = 0; i < 5; i++) { const t0 = now(); size = await CALL(); ref.push(now() - t0); }
ref.sort((a, b) => a - b);
console.log("smoke-mark cpu-refend");
await rest(300);
console.log("smoke-mark cpu-idle");
await rest(300);
console.log("smoke-mark cpu-idleend");
await rest(300);
return { polls, stalls, at, refMedian: ref[2], size, calls: ref.length };
`;

// Wraps the page's bridge so that each "get_transcript_list" call reports its timing to the probe.
const HOOK_BROWSER = `
const f = window.fetch;
window.fetch = async function (url, init) {
  if (!String(url).includes("/ipc/get_transcript_list")) return f.call(this, url, init);
  const t0 = performance.now();
  const res = await f.call(this, url, init);
  // Timed when the page has the whole reply, as the desktop bridge hands it over.
  const text = res.text.bind(res);
  res.text = async () => {
    const body = await text();
    if (window.__zelPollDone) window.__zelPollDone(t0, performance.now(), body.length);
    return body;
  };
  res.json = async () => JSON.parse(await res.text());
  return res;
};`;
const HOOK_DESKTOP = `
const handler = window.webkit.messageHandlers.zel;
const post = handler.postMessage.bind(handler);
handler.postMessage = async (m) => {
  const t0 = performance.now();
  const reply = await post(m);
  if (window.__zelPollDone && JSON.parse(m).cmd === "get_transcript_list") window.__zelPollDone(t0, performance.now(), String(reply).length);
  return reply;
};`;

// One record changed every 1.5 s while the page polls, when asked for; gives the function that stops it.
function churn(home) {
  if (!process.env.ZEL_BENCH_CHURN) return () => {};
  let n = 0;
  const timer = setInterval(() => {
    n += 1;
    // The host may hold the file for a moment: wait for it, and leave out a tick that still finds it busy.
    try {
      execFileSync("sqlite3", ["-cmd", ".timeout 2000", home.db, `UPDATE simple_transcripts SET progress_percent = ${n}, status = CASE WHEN status = 'COMPLETED' ` +
      `THEN 'whisperx-transcription-chunked' ELSE 'COMPLETED' END WHERE id = 't${(n * 37) % count}'`], { stdio: "ignore" });
    } catch {
      /* busy: the next tick changes a record */
    }
  }, 1500);
  return () => clearInterval(timer);
}

// CPU seconds of the processes given and all their descendants at each "smoke-mark cpu-NAME" line fed
// to `feed` (bench/tree_cpu.py, one process following the page's output, so that a reading takes
// milliseconds); `readings` holds NAME: seconds.
function cpuFollower(pids) {
  const { spawn } = require("node:child_process");
  const child = spawn("python3", [path.join(__dirname, "tree_cpu.py"), "--marks", "-", ...pids.map(String)], { stdio: ["pipe", "pipe", "inherit"] });
  const readings = {};
  let out = "";
  child.stdout.on("data", (d) => {
    out += d;
    for (let nl = out.indexOf("\n"); nl !== -1; nl = out.indexOf("\n")) {
      const [name, value] = out.slice(0, nl).split(" ");
      readings[name] = Number(value);
      out = out.slice(nl + 1);
    }
  });
  const ended = new Promise((r) => child.once("close", r));
  return { readings, feed: (text) => child.stdin.write(text), end: () => { child.stdin.end(); return ended; } };
}
// The processes this bench started (the browser host and Chromium, or the window): node's children now.
const ourProcesses = () => fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p)).filter((p) => {
  try { return Number(fs.readFileSync(`/proc/${p}/stat`, "utf8").split(") ").pop().split(" ")[1]) === process.pid; } catch { return false; }
});

function cpuReport(label, r, cpu, who) {
  const span = (a, b) => (cpu[a] !== undefined && cpu[b] !== undefined ? 1000 * (cpu[b] - cpu[a]) : NaN);
  const polls = span("polls", "pollsend");
  const ref = span("ref", "refend");
  const idle = span("idle", "idleend");
  const n = Math.max(1, r.polls.length);
  // The polling's figure is all the page did meanwhile (its timers, the heartbeat's 5 ms beats, the
  // polls), not a poll's own work: no ratio to the reference's calls is made of it.
  console.log(`${label}: CPU of ${who}: over the ${seconds} s of polling (heartbeat running) ${polls.toFixed(0)} ms, ` +
    `${(polls / n).toFixed(1)} ms a poll, ${(polls / seconds / 10).toFixed(1)} % of a core; the reference's ${r.calls} calls ${ref.toFixed(0)} ms ` +
    `(${(ref / r.calls).toFixed(1)} ms a call), a 0.3 s rest before them included, which alone took ${idle.toFixed(0)} ms`);
}

function report(label, r, longTrace) {
  const sorted = (a) => [...a].sort((x, y) => x - y);
  const median = (a) => (a.length ? sorted(a)[Math.floor(a.length / 2)] : NaN);
  const max = (a) => (a.length ? Math.max(...a) : 0);
  const n = r.polls.length;
  console.log(`${label}: ${n} polls in ${seconds} s, reply ${(r.size / 1024).toFixed(0)} KiB`);
  console.log(`${label}: poll round trip median ${median(r.polls.map((p) => p.wait)).toFixed(1)} ms, max ${max(r.polls.map((p) => p.wait)).toFixed(1)} ms; ` +
    `reply to painted frame median ${median(r.polls.map((p) => p.apply)).toFixed(1)} ms, max ${max(r.polls.map((p) => p.apply)).toFixed(1)} ms`);
  const worst = r.stalls.indexOf(max(r.stalls));
  console.log(`${label}: heartbeat stalls over 50 ms: ${r.stalls.length} (${(r.stalls.length / Math.max(1, n)).toFixed(2)} per poll), longest ${max(r.stalls).toFixed(1)} ms` +
    (worst >= 0 ? ` (from ${r.at[worst]} ms into the run)` : ""));
  if (process.env.ZEL_BENCH_VERBOSE) console.log(JSON.stringify({ stalls: r.stalls.map((d, i) => [r.at[i], Math.round(d)]), polls: r.polls }));
  if (longTrace) {
    console.log(`${label}: trace tasks over 50 ms on the page's main thread: ${longTrace.over50} (${(longTrace.over50 / Math.max(1, n)).toFixed(2)} per poll), ` +
      `longest ${longTrace.longest.toFixed(1)} ms, busy ${(longTrace.busy / Math.max(1, n)).toFixed(1)} ms per poll`);
  }
  console.log(`${label}: reference fetch+parse of the list median ${r.refMedian.toFixed(1)} ms; ` +
    `ratio poll round trip / reference ${(median(r.polls.map((p) => p.wait)) / r.refMedian).toFixed(2)}`);
}

// The renderer main thread's top-level tasks from a Chromium trace.
function traceTasks(events) {
  const main = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args && e.args.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  const tasks = events.filter((e) => e.ph === "X" && (e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask") && main.has(`${e.pid}:${e.tid}`));
  const ms = tasks.map((e) => (e.dur || 0) / 1000);
  return { over50: ms.filter((d) => d > 50).length, longest: ms.length ? Math.max(...ms) : 0, busy: ms.reduce((a, b) => a + b, 0) };
}

async function chromiumRun(home) {
  const host = await harness.startBrowserHost(home);
  const context = await harness.launchChromium(home);
  try {
    await context.addInitScript({ content: HOOK_BROWSER });
    const page = await harness.openShell(context, host);
    const follower = cpuFollower(ourProcesses());
    page.on("console", (m) => { if (m.text().startsWith("smoke-mark cpu-")) follower.feed(`${m.text()}\n`); });
    await page.locator("[data-transcript-row]").first().waitFor({ timeout: 120000 });
    const cdp = await context.newCDPSession(page);
    const events = [];
    cdp.on("Tracing.dataCollected", (d) => events.push(...d.value));
    const finished = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
    await cdp.send("Tracing.start", { categories: "devtools.timeline,toplevel", transferMode: "ReportEvents" });
    const stop = churn(home);
    const call = `async () => { const res = await fetch((window.__ZEL_HOST__?.base || "") + "/ipc/get_transcript_list", { method: "POST", body: "{}" }); const t = await res.text(); JSON.parse(t); return t.length; }`;
    const r = await page.evaluate(`(async () => { const MS = ${seconds * 1000}; const CALL = ${call}; ${PROBE} })()`);
    stop();
    await cdp.send("Tracing.end");
    await finished;
    // ZEL_BENCH_TRACE=FILE keeps the trace (it opens in the browser's performance panel).
    if (process.env.ZEL_BENCH_TRACE) fs.writeFileSync(process.env.ZEL_BENCH_TRACE, JSON.stringify({ traceEvents: events }));
    report("chromium", r, traceTasks(events));
    await follower.end();
    cpuReport("chromium", r, follower.readings, "the browser host's and Chromium's processes");
  } finally {
    await context.close();
    await harness.stopProcess(host.proc);
  }
}

async function desktopRun(home) {
  const x = await harness.startXvfb();
  try {
    const drop = path.join(home.dir, "dropped", "new hearing.mp3");
    fs.mkdirSync(path.dirname(drop));
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=f=440:d=2", "-ac", "1", drop]);
    const call = `async () => { const t = await window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd: "get_transcript_list", args: {}, key: window.__ZEL_HOST__.key })); JSON.parse(t); return t.length; }`;
    // ZEL_BENCH_PRELUDE=FILE runs that file's script in the page before the bench's own (to time the
    // page's callbacks, say) and ZEL_BENCH_LOG=FILE keeps the window's output, as in bench/journey.js.
    const prelude = process.env.ZEL_BENCH_PRELUDE ? `${fs.readFileSync(process.env.ZEL_BENCH_PRELUDE, "utf8")}\n` : "";
    const script = `${prelude}${HOOK_DESKTOP}
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(find, ms) { for (const end = performance.now() + ms; performance.now() < end; await wait(5)) { const v = find(); if (v) return v; } throw new Error("timed out"); }
await until(() => document.querySelector("[data-transcript-row]"), 180000);
const stats = await (async () => { const MS = ${seconds * 1000}; const CALL = ${call}; ${PROBE} })();
let dropAt = null;
window.addEventListener("drop", () => { dropAt = performance.now(); }, true);
console.log("smoke-mark drop-ready");
const dialog = await until(() => document.querySelector('[data-dialog="process-choice"]'), 60000);
const opened = performance.now();
Array.from(dialog.querySelectorAll("button")).find((b) => b.textContent.includes("Listen only")).click();
const chosen = performance.now();
const row = () => Array.from(document.querySelectorAll("[data-transcript-row]")).find((r) => r.textContent.includes("new hearing.mp3"));
await until(row, 60000);
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const shown = performance.now();
return { stats, drop: { toDialog: opened - dropAt, choiceToRow: shown - chosen, toRow: shown - dropAt } };`;
    const win = harness.startDesktopWindow(home, x.display, script, { timeoutMs: (seconds + 400) * 1000 });
    const follower = cpuFollower([win.proc.pid]);
    // The page's console lines come on the window's standard error.
    win.proc.stderr.on("data", (d) => follower.feed(d));
    const stop = churn(home);
    await win.mark("drop-ready");
    stop();
    await harness.dragFilesOntoWindow(x.display, "ZEL-II", [drop], { timeoutS: 120 });
    const run = await win.done;
    if (process.env.ZEL_BENCH_LOG) fs.writeFileSync(process.env.ZEL_BENCH_LOG, run.stdout + run.stderr);
    if (!run.result || !run.result.stats) throw new Error(`the window's script failed: ${run.stdout}\n${run.stderr.slice(-3000)}`);
    report("desktop", run.result.stats, null);
    await follower.end();
    cpuReport("desktop", run.result.stats, follower.readings, "the window's processes");
    const d = run.result.drop;
    console.log(`desktop: drop to dialog ${d.toDialog.toFixed(0)} ms; "Listen only" to the new row painted ${d.choiceToRow.toFixed(0)} ms ` +
      `(the list shows it on its next 3 s poll); drop to row ${d.toRow.toFixed(0)} ms with the choice made at once`);
  } finally {
    await harness.stopProcess(x.proc);
  }
}

(async () => {
  const home = harness.freshHome("zel-bench-");
  try {
    const t0 = Date.now();
    seed(home);
    console.log(`${process.env.ZEL_BENCH_CHURN ? "one record changing every 1.5 s; " : ""}transcripts ${count} of 10,000 words seeded in ${((Date.now() - t0) / 1000).toFixed(0)} s; program ${bin}`);
    if (which !== "desktop") await chromiumRun(home);
    if (which !== "chromium") await desktopRun(home);
  } finally {
    home.remove();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
