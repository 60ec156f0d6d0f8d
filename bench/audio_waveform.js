// Playback in headless Chromium against the browser host: (1) the main thread's work per frame while a
// recording plays under a 20,000-bin mix waveform, from Chromium's trace, beside a plain canvas that draws the
// same bins every frame; (2) the page's memory while a three-hour four-channel recorder file plays and seeks,
// beside a bare audio element playing the same file. Prints each figure, its goal and its ratio.
// Usage: node bench/audio_waveform.js PROGRAM [SECONDS] [THREE_HOUR_TRM]  (needs the test build of the
// interface; without THREE_HOUR_TRM the file is made first, which takes minutes)
const fs = require("node:fs");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const e2e = path.resolve(__dirname, "../tests/e2e");
process.env.ZEL_BIN = path.resolve(process.argv[2] || path.join(__dirname, "../build/test/zel-ii"));
const { freshHome, startBrowserHost, stopProcess, launchChromium, openShell, callFromPage } = require(path.join(e2e, "harness.js"));
const seconds = Number(process.argv[3] || 5);
const BINS = 20000;

const ff = (...args) => {
  const r = spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", ...args], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(r.stderr);
};
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};
const call = async (page, name, args) => {
  const r = await callFromPage(page, name, args);
  if (r.error) throw new Error(`${name}: ${JSON.stringify(r)}`);
  return r.body;
};
const newTranscript = (page, file) =>
  call(page, "process_audio_files", {
    request: { files: [file], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
  });
const openHarness = async (page, id) => {
  await page.evaluate((to) => {
    history.pushState(null, "", to);
    dispatchEvent(new PopStateEvent("popstate"));
  }, `/test-harness/audio/${id}`);
  await page.locator("[data-play-button]").waitFor({ timeout: 30000 });
};

// Main-thread busy time per frame: top-level tasks of the page's main thread summed per 16.7 ms frame.
async function traceFrames(page, run) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", (d) => events.push(...d.value));
  const done = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
  await cdp.send("Tracing.start", { traceConfig: { includedCategories: ["devtools.timeline", "toplevel"] }, transferMode: "ReportEvents" });
  await run();
  await cdp.send("Tracing.end");
  await done;
  await cdp.detach();
  const mains = new Map();
  for (const e of events) if (e.ph === "M" && e.name === "thread_name" && e.args.name === "CrRendererMain") mains.set(`${e.pid}:${e.tid}`, 0);
  for (const e of events) if (e.name === "FireAnimationFrame" && mains.has(`${e.pid}:${e.tid}`)) mains.set(`${e.pid}:${e.tid}`, mains.get(`${e.pid}:${e.tid}`) + 1);
  const main = [...mains.entries()].sort((a, b) => b[1] - a[1])[0]?.[0];
  const tasks = events.filter((e) => e.ph === "X" && e.name === "ThreadControllerImpl::RunTask" && `${e.pid}:${e.tid}` === main);
  if (!tasks.length) return { perFrame: [], cpuPerFrame: [], frames: 0 };
  // A frame's work: the tasks from one animation frame to the next (the frame rate of a headless page
  // without a GPU is below 60 a second, so fixed 16.7 ms slots would split and merge frames).
  // Every animation-frame callback has its own event; one frame is the task that runs them.
  const marks = [
    ...new Set(
      events
        .filter((e) => e.name === "FireAnimationFrame" && `${e.pid}:${e.tid}` === main)
        .map((e) => (tasks.find((t) => t.ts <= e.ts && e.ts < t.ts + (t.dur || 0)) || e).ts),
    ),
  ].sort((a, b) => a - b);
  // Beside the wall time, the thread's own clock over the same tasks: on a loaded machine the wall
  // time also counts the time the thread waited for a core.
  const perFrame = [];
  const cpuPerFrame = [];
  for (let i = 0; i + 1 < marks.length; i++) {
    let busy = 0;
    let cpu = 0;
    for (const t of tasks) {
      if (t.ts < marks[i] || t.ts >= marks[i + 1]) continue;
      busy += (t.dur || 0) / 1000;
      cpu += (t.tdur ?? t.dur ?? 0) / 1000;
    }
    perFrame.push(busy);
    cpuPerFrame.push(cpu);
  }
  return { perFrame, cpuPerFrame, frames: marks.length };
}

// The resident memory of this Chromium's processes (those that name its profile folder, and every process
// below them), by process type.
function chromiumMemory(profileMarker) {
  const procs = new Map();
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
      const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
      const ppid = (status.match(/PPid:\s+(\d+)/) || [0, "0"])[1];
      const rss = Number((status.match(/VmRSS:\s+(\d+)/) || [0, 0])[1]) / 1024;
      procs.set(pid, { cmd, ppid, rss });
    } catch {
      /* gone */
    }
  }
  const roots = [...procs].filter(([, p]) => p.cmd.some((a) => a.includes(profileMarker))).map(([pid]) => pid);
  const mine = new Set(roots);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, p] of procs) if (!mine.has(pid) && mine.has(p.ppid)) grew = mine.add(pid) && true;
  }
  const byType = {};
  for (const pid of mine) {
    const p = procs.get(pid);
    if (!p.cmd[0].includes("chromium")) continue;
    // Chromium rewrites its children's command lines into one space-separated text.
    const type = (p.cmd.join(" ").match(/--type=(\S+)/) || [0, "browser"])[1];
    byType[type] = (byType[type] || 0) + p.rss;
    // The page's own process is the largest renderer; shared libraries count in each process's figure.
    if (type === "renderer") byType.page = Math.max(byType.page || 0, p.rss);
  }
  return byType;
}
const jsHeapMb = async (page) => {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const { metrics } = await cdp.send("Performance.getMetrics");
  await cdp.detach();
  const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
  return (m.JSHeapUsedSize || 0) / 1048576;
};


if (process.argv[2] === "--memory-of") {
  console.log(JSON.stringify(chromiumMemory(process.argv[3])));
  process.exit(0);
}

(async () => {
  const home = freshHome("zel-bench-wave-");
  const tenMin = path.join(home.dir, "ten.mp3");
  ff("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=600", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k", tenMin);
  let three = process.argv[4];
  if (!three) {
    three = path.join(home.dir, "three.trm");
    const tone = (f) => `sine=frequency=${f}:sample_rate=16000:duration=10800`;
    ff("-f", "lavfi", "-i", tone(300), "-f", "lavfi", "-i", tone(500), "-f", "lavfi", "-i", tone(700), "-f", "lavfi", "-i", tone(900),
      "-filter_complex", "[0][1][2][3]join=inputs=4:channel_layout=4.0[a]", "-map", "[a]", "-c:a", "aac", "-b:a", "64k", "-f", "adts", three);
  }
  const host = await startBrowserHost(home);
  const context = await launchChromium(home, ["--autoplay-policy=no-user-gesture-required", "--enable-precise-memory-info"]);
  const profile = path.basename(fs.readdirSync(home.dir).map((d) => path.join(home.dir, d)).find((d) => path.basename(d).startsWith("profile-")));
  try {
    // (1) Waveform redraw while playing.
    const page = await openShell(context, host);
    await page.setViewportSize({ width: 1600, height: 900 });
    const id = await newTranscript(page, tenMin);
    const min = [], max = [];
    for (let i = 0; i < BINS; i++) {
      const v = 0.2 + 0.7 * Math.abs(Math.sin(i / 37));
      min.push(-v);
      max.push(v);
    }
    await call(page, "save_waveform_peaks", { transcriptId: id, bins: BINS, duration: 600, peaksMin: JSON.stringify(min), peaksMax: JSON.stringify(max) });
    await openHarness(page, id);
    await page.locator("[data-waveform='composite'] canvas").waitFor({ timeout: 30000 });
    await page.locator("[data-play-button]").click();
    await page.waitForFunction(() => window.__audioHarness.sync.isPlaying && window.__audioHarness.sync.currentTime > 0.5);
    const program = await traceFrames(page, () => page.waitForTimeout(seconds * 1000));
    await page.locator("[data-play-button]").click();
    // The reference: a canvas of the same size drawing the same bins and a playhead every frame.
    const size = await page.evaluate(() => {
      const c = document.querySelector("[data-waveform='composite'] canvas");
      return { w: c.width, h: c.height };
    });
    await page.evaluate(
      ([bins, w, h]) => {
        const c = document.createElement("canvas");
        c.width = w;
        c.height = h;
        document.body.appendChild(c);
        const ctx = c.getContext("2d");
        const min = new Float32Array(bins), max = new Float32Array(bins);
        for (let i = 0; i < bins; i++) max[i] = -(min[i] = -(0.2 + 0.7 * Math.abs(Math.sin(i / 37))));
        let frame = 0;
        const draw = () => {
          ctx.fillStyle = "#111827";
          ctx.fillRect(0, 0, w, h);
          ctx.fillStyle = "#4b5563";
          const bw = w / bins, mid = h / 2;
          for (let i = 0; i < bins; i++) ctx.fillRect(i * bw, mid - max[i] * mid, Math.max(1, bw), (max[i] - min[i]) * mid);
          ctx.fillStyle = "#ef4444";
          ctx.fillRect((frame++ % w), 0, 2, h);
          window.__ref = requestAnimationFrame(draw);
        };
        window.__ref = requestAnimationFrame(draw);
      },
      [BINS, size.w, size.h],
    );
    const reference = await traceFrames(page, () => page.waitForTimeout(seconds * 1000));
    await page.evaluate(() => cancelAnimationFrame(window.__ref));
    await page.close();
    const line = (name, r) =>
      `${name.padEnd(10)} frames ${String(r.frames).padStart(4)}  main thread per frame: median ${quantile(r.perFrame, 0.5).toFixed(2)} ms  p95 ${quantile(r.perFrame, 0.95).toFixed(2)} ms` +
      `  (its own clock: median ${quantile(r.cpuPerFrame, 0.5).toFixed(2)} ms)`;
    console.log(`waveform redraw while playing, ${BINS} bins, canvas ${size.w}x${size.h}`);
    console.log(line("program", program));
    console.log(line("reference", reference));
    console.log(`ratio      median ${(quantile(program.perFrame, 0.5) / quantile(reference.perFrame, 0.5)).toFixed(2)}  p95 ${(quantile(program.perFrame, 0.95) / quantile(reference.perFrame, 0.95)).toFixed(2)}`);
    console.log("goal: under 4 ms a frame");

    // (2) Memory while a three-hour four-channel recording plays and seeks.
    const p2 = await openShell(context, host);
    const rec = await newTranscript(p2, three);
    await call(p2, "update_transcript_channel_files", { id: rec, channelFiles: JSON.stringify({ allMixPath: three }) });
    await openHarness(p2, rec);
    await p2.waitForFunction(() => window.__audioHarness.rows.length === 4, null, { timeout: 60000 });
    await p2.locator("[data-play-button]").click();
    await p2.waitForFunction(() => window.__audioHarness.sync.isPlaying && window.__audioHarness.sync.currentTime > 0.5, null, { timeout: 60000 });
    let peak = { renderer: 0 };
    let heap = 0;
    for (const at of [1800, 3600, 5400, 7200, 9000, 10700]) {
      await p2.evaluate((t) => window.__audioHarness.sync.seek(t, "bench"), at);
      await p2.waitForTimeout(Math.max(1000, (seconds * 1000) / 3));
      const m = chromiumMemory(profile);
      if ((m.page || 0) > (peak.page || 0)) peak = m;
      heap = Math.max(heap, await jsHeapMb(p2));
    }
    await p2.close();
    const p3 = await openShell(context, host);
    const url = await p3.evaluate(
      (f) => `http://127.0.0.1:${window.__ZEL_HOST__.fileServer.port}/files?path=${encodeURIComponent(f)}&token=${encodeURIComponent(window.__ZEL_HOST__.fileServer.token)}`,
      three,
    );
    await p3.evaluate(async (u) => {
      window.__bare = new Audio(u);
      window.__bare.crossOrigin = "anonymous";
      await window.__bare.play();
    }, url);
    let ref = { renderer: 0 };
    for (const at of [1800, 3600, 5400, 7200, 9000, 10700]) {
      await p3.evaluate((t) => (window.__bare.currentTime = t), at);
      await p3.waitForTimeout(Math.max(1000, (seconds * 1000) / 3));
      const m = chromiumMemory(profile);
      if ((m.page || 0) > (ref.page || 0)) ref = m;
    }
    await p3.close();
    const mb = (x) => `${(x || 0).toFixed(0)} MB`;
    console.log("page memory while playing a three-hour four-channel recorder file (resident, highest over six seeks)");
    console.log(`program    page process ${mb(peak.page)}  js heap ${heap.toFixed(1)} MB  (all processes: ${JSON.stringify(Object.fromEntries(Object.entries(peak).map(([k, v]) => [k, Math.round(v)])))})`);
    console.log(`reference  page process ${mb(ref.page)}  (a bare audio element on the same address)`);
    console.log(`ratio      page process ${(peak.page / ref.page).toFixed(2)}`);
    console.log("goal: under 300 MB");
  } finally {
    await context.close();
    await stopProcess(host.proc);
    home.remove();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
