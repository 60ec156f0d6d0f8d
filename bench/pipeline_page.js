// A long four-channel recorder file dropped on the library and run through the standard recipe in
// headless Chromium against the browser host and the prediction fake (which answers at once): the
// wall time, the page's own main-thread time against it (from Chromium's trace and its counters),
// main-thread tasks over 50 ms while the run lasts, and the peak memory of the page.
// Usage: node bench/pipeline_page.js [PROGRAM] [SECONDS] [SEGMENT-SECONDS]   (from the repository root)
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");

const bin = path.resolve(process.argv[2] || "build/zel-ii");
const seconds = Number(process.argv[3] || 3600);
const segmentSeconds = Number(process.argv[4] || 600);
process.env.ZEL_BIN = bin;
const harness = require("../tests/e2e/harness.js");

const ffmpeg = (args) => execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", ...args]);

// Four speakers taking turns, with some overlap, over the whole length.
function makeRecorderFile(file) {
  const on = (from, to) => `between(mod(t,60),${from},${to})`;
  const exprs = [`0.4*sin(2*PI*440*t)*${on(0, 20)}`, `0.4*sin(2*PI*550*t)*${on(40, 60)}`, `0.4*sin(2*PI*660*t)*${on(15, 45)}`, "0"];
  ffmpeg(["-f", "lavfi", "-i", `aevalsrc=exprs='${exprs.join("|")}':c=4.0:s=16000:d=${seconds}`, "-c:a", "aac", "-b:a", "96k", "-f", "adts", file]);
}

// Resident memory of the renderer processes of the Chromium that uses the profile folder `profile`:
// {total, largest} (the total counts shared pages once per process).
function rendererRss(profile) {
  let total = 0;
  let largest = 0;
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      // Chromium's children rewrite their title: the command line is one text with blanks.
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").replace(/\0/g, " ");
      if (!cmd.includes("--type=renderer") || !cmd.includes(`--user-data-dir=${profile} `)) continue;
      const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
      const rss = Number((/VmRSS:\s+(\d+)/.exec(status) || [0, 0])[1]) * 1024;
      total += rss;
      largest = Math.max(largest, rss);
    } catch {
      // Gone meanwhile.
    }
  }
  return { total, largest };
}

async function readTrace(cdp, stream) {
  let text = "";
  for (;;) {
    const chunk = await cdp.send("IO.read", { handle: stream, size: 1 << 20 });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, "base64").toString("utf8") : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send("IO.close", { handle: stream });
  const parsed = JSON.parse(text);
  return Array.isArray(parsed) ? parsed : parsed.traceEvents;
}

// The page's main thread: tasks, long tasks and script time (the union of script events) in [from, to] µs.
function mainThreadFigures(events, from, to) {
  const mains = events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args && e.args.name === "CrRendererMain");
  const count = new Map();
  for (const e of events) {
    if (e.ph !== "X" || e.ts < from || e.ts > to) continue;
    if (!mains.some((m) => m.pid === e.pid && m.tid === e.tid)) continue;
    const k = `${e.pid}:${e.tid}`;
    count.set(k, (count.get(k) || 0) + 1);
  }
  const busiest = [...count].sort((a, b) => b[1] - a[1])[0];
  if (!busiest) return { tasks: 0, taskMs: 0, longTasks: [], scriptMs: 0 };
  const [pid, tid] = busiest[0].split(":").map(Number);
  const own = events.filter((e) => e.ph === "X" && e.pid === pid && e.tid === tid && e.ts >= from && e.ts <= to);
  const tasks = own.filter((e) => e.name === "ThreadControllerImpl::RunTask" || e.name === "RunTask");
  const scriptNames = new Set(["FunctionCall", "EvaluateScript", "TimerFire", "EventDispatch", "FireAnimationFrame", "RunMicrotasks", "v8.run", "v8.callFunction", "V8.Execute", "v8.compile", "v8.evaluateModule"]);
  const spans = own.filter((e) => scriptNames.has(e.name)).map((e) => [e.ts, e.ts + (e.dur || 0)]).sort((a, b) => a[0] - b[0]);
  let scriptUs = 0;
  let end = -Infinity;
  for (const [s, e] of spans) {
    if (e <= end) continue;
    scriptUs += e - Math.max(s, end);
    end = e;
  }
  // What each long task held: its longest inner events, for finding the cause.
  const inside = (t) =>
    own
      .filter((e) => e !== t && e.ts >= t.ts && e.ts + (e.dur || 0) <= t.ts + t.dur && e.dur > 5000)
      .sort((a, b) => b.dur - a.dur)
      .slice(0, 4)
      .map((e) => {
        const d = (e.args && e.args.data) || {};
        const what = d.functionName || d.url || d.type || d.name || "";
        return `${e.name}${what ? `(${String(what).slice(-60)})` : ""} ${(e.dur / 1000).toFixed(0)} ms`;
      });
  const long = tasks.filter((e) => e.dur > 50000);
  return {
    details: long.sort((a, b) => b.dur - a.dur).slice(0, 5).map((t) => `${(t.dur / 1000).toFixed(0)} ms at +${((t.ts - from) / 1e6).toFixed(1)} s: ${inside(t).join("; ")}`),
    tasks: tasks.length,
    taskMs: tasks.reduce((n, e) => n + (e.dur || 0), 0) / 1000,
    longTasks: tasks.filter((e) => e.dur > 50000).map((e) => e.dur / 1000),
    scriptMs: scriptUs / 1000,
  };
}

(async () => {
  const home = harness.freshHome("zel-bench-");
  let host, fake, context;
  try {
    // The fixture is kept between runs: making an hour of four channels takes minutes.
    const cache = path.join(require("node:os").tmpdir(), "zel-bench-fixtures");
    fs.mkdirSync(cache, { recursive: true });
    const made = path.join(cache, `recorder-${seconds}s.trm`);
    const t = Date.now();
    if (!fs.existsSync(made)) {
      makeRecorderFile(`${made}.part`);
      fs.renameSync(`${made}.part`, made);
    }
    const rec = path.join(home.dir, "recordings");
    fs.mkdirSync(rec);
    const trm = path.join(rec, "long day.trm");
    fs.copyFileSync(made, trm);
    console.log(`fixture: ${seconds} s, four channels, ${(fs.statSync(trm).size / 1e6).toFixed(1)} MB, ready in ${((Date.now() - t) / 1000).toFixed(1)} s`);

    fake = await harness.startPredictionFake(["--processing-polls", "0"]);
    host = await harness.startBrowserHost(home, { env: { ZEL_REPLICATE_BASE_URL: fake.baseUrl } });
    context = await harness.launchChromium(home);
    const profileDir = fs.readdirSync(home.dir).filter((d) => d.startsWith("profile-")).map((d) => path.join(home.dir, d))[0];
    const page = await harness.openShell(context, host);
    page.on("crash", () => console.error("the page crashed"));
    page.on("close", () => console.error("the page closed"));
    context.on("close", () => console.error("the browser closed"));
    const settings = (await harness.callFromPage(page, "get_user_settings")).body;
    await harness.callFromPage(page, "update_user_settings", {
      settings: { ...settings, replicateToken: "r8_bench", enableChunking: true, segmentSeconds, defaultRecipeId: "standard-transcription" },
    });
    await page.reload();
    await page.getByText("No transcripts yet").waitFor({ timeout: 30000 });

    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const metric = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
    await cdp.send("Tracing.start", {
      categories: "devtools.timeline,toplevel,v8.execute,disabled-by-default-devtools.timeline",
      transferMode: "ReturnAsStream",
    });
    await page.evaluate(() => {
      window.__longTasks = [];
      new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__longTasks.push(e.duration); }).observe({ type: "longtask" });
    });

    let peakHeap = 0;
    let peakRss = 0;
    let peakLargest = 0;
    let samples = 0;
    let start = Date.now();
    const sampler = setInterval(async () => {
      try {
        peakHeap = Math.max(peakHeap, (await metric()).JSHeapTotalSize || 0);
      } catch {
        // The session is closing.
      }
      const rss = rendererRss(profileDir);
      peakRss = Math.max(peakRss, rss.total);
      peakLargest = Math.max(peakLargest, rss.largest);
      if (++samples % 60 === 0) console.error(`  +${((Date.now() - start) / 1000).toFixed(0)} s: renderers ${(rss.total / 1048576).toFixed(0)} MiB, heap peak ${(peakHeap / 1048576).toFixed(0)} MiB`);
    }, 500);

    const before = await metric();
    await page.evaluate(() => console.timeStamp("zel-bench-start"));
    start = Date.now();
    await harness.dropFiles(page, [{ name: "long day.trm", path: trm }]);
    const dialog = page.getByRole("dialog", { name: "How would you like to process?" });
    await dialog.getByRole("button", { name: /^Transcribe/ }).click();

    // The library's own view of the run: wait until the row says it is done.
    let row;
    for (;;) {
      const list = (await harness.callFromPage(page, "get_transcript_list")).body || [];
      row = list.find((r) => r.filename === "long day.trm");
      if (row && (row.status === "COMPLETED" || row.status === "ERROR")) break;
      await new Promise((r) => setTimeout(r, 500));
    }
    const wallMs = Date.now() - start;
    await page.evaluate(() => console.timeStamp("zel-bench-end"));
    const after = await metric();
    clearInterval(sampler);
    const observed = await page.evaluate(() => window.__longTasks);

    const ended = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
    await cdp.send("Tracing.end");
    const { stream } = await ended;
    const events = await readTrace(cdp, stream);
    // The run, on the trace's clock, lies between the two marks the page wrote.
    const mark = (m) => events.find((e) => e.name === "TimeStamp" && e.args && e.args.data && e.args.data.message === m);
    const [from, to] = [mark("zel-bench-start"), mark("zel-bench-end")];
    if (!from || !to) throw new Error("the trace lacks the run's marks");
    const fig = mainThreadFigures(events, from.ts, to.ts);

    const full = (await harness.callFromPage(page, "get_transcript", { id: row.id })).body;
    const steps = JSON.parse(full.stepResults || "[]");
    const scriptS = (after.ScriptDuration || 0) - (before.ScriptDuration || 0);
    const taskS = (after.TaskDuration || 0) - (before.TaskDuration || 0);
    const pct = (x) => ((100 * x) / (wallMs / 1000)).toFixed(2);
    console.log(`run: ${row.status}${row.status === "ERROR" ? ` (${full.errorMessage})` : ""}, wall ${(wallMs / 1000).toFixed(1)} s, segment ${segmentSeconds} s`);
    console.log(`steps: ${steps.map((s) => `${s.stepId} ${(s.executionTime / 1000).toFixed(1)} s`).join(", ")}`);
    console.log(`page script (Chromium counters): ${scriptS.toFixed(2)} s = ${pct(scriptS)} % of wall; all main-thread tasks ${taskS.toFixed(2)} s = ${pct(taskS)} %  (goal < 5 %)`);
    console.log(`page script (trace, union of script events): ${(fig.scriptMs / 1000).toFixed(2)} s = ${pct(fig.scriptMs / 1000)} %; ${fig.tasks} tasks, ${(fig.taskMs / 1000).toFixed(2)} s`);
    console.log(`main-thread tasks over 50 ms: trace ${fig.longTasks.length}${fig.longTasks.length ? ` (longest ${Math.max(...fig.longTasks).toFixed(0)} ms)` : ""}, long-task observer ${observed.length}${observed.length ? ` (longest ${Math.max(...observed).toFixed(0)} ms)` : ""}  (goal 0)`);
    for (const d of fig.details || []) console.log(`  long task ${d}`);
    console.log(`peak memory of the page: JS heap ${(peakHeap / 1048576).toFixed(1)} MiB, renderers resident ${(peakRss / 1048576).toFixed(1)} MiB together, largest ${(peakLargest / 1048576).toFixed(1)} MiB`);
    await cdp.detach();
  } finally {
    if (context) await context.close();
    await harness.stopProcess(host && host.proc);
    await harness.stopProcess(fake && fake.proc);
    home.remove();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
