// Seeking in a one-hour recording, in headless Chromium against the browser host or (--desktop) in the
// desktop window under Xvfb: the time from a seek to the first "timeupdate" after "playing", through the
// transport bar's element (a shared-playhead seek) beside a bare audio element on the same address in the
// same page. Prints median and 95th percentile and ratios.
// Usage: node bench/audio_seek.js PROGRAM [SEEKS] [--desktop]  (needs the test build of the interface)
const fs = require("node:fs");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const e2e = path.resolve(__dirname, "../tests/e2e");
process.env.ZEL_BIN = path.resolve(process.argv[2] || path.join(__dirname, "../build/test/zel-ii"));
const { freshHome, startBrowserHost, stopProcess, launchChromium, openShell, callFromPage } = require(path.join(e2e, "harness.js"));
const args = process.argv.slice(3).filter((a) => a !== "--desktop");
const desktop = process.argv.includes("--desktop");
const seeks = Number(args[0] || 20);

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

// Runs in the page: n seeks of the program's element and of a bare reference element, spread over the hour.
const measureSeeks = async (n) => {
  const program = document.querySelector("[data-control-bar-audio]");
  const reference = new Audio(program.src);
  reference.crossOrigin = "anonymous";
  await reference.play();
  const once = (el, name) => new Promise((r) => el.addEventListener(name, r, { once: true }));
  const measure = async (el, seek, at) => {
    const began = performance.now();
    const limit = (p) => Promise.race([p, new Promise((_, no) => setTimeout(() => no(new Error(`seek to ${at} timed out`)), 15000))]);
    const playing = el.readyState >= 3 && !el.paused ? Promise.resolve() : once(el, "playing");
    seek(at);
    await limit(once(el, "seeked"));
    await limit(playing);
    await limit(once(el, "timeupdate"));
    return performance.now() - began;
  };
  const out = { program: [], reference: [] };
  for (let i = 0; i < n; i++) {
    const at = 60 + ((i * 1637) % 3400);
    out.program.push(await measure(program, (t) => window.__audioHarness.sync.seek(t, "bench"), at));
    out.reference.push(await measure(reference, (t) => (reference.currentTime = t), at));
  }
  reference.pause();
  return out;
};

const report = (times) => {
  const row = (name, xs) => `${name.padEnd(10)} median ${quantile(xs, 0.5).toFixed(1)} ms  p95 ${quantile(xs, 0.95).toFixed(1)} ms`;
  console.log(row("program", times.program));
  console.log(row("reference", times.reference));
  console.log(`ratio      median ${(quantile(times.program, 0.5) / quantile(times.reference, 0.5)).toFixed(2)}  p95 ${(quantile(times.program, 0.95) / quantile(times.reference, 0.95)).toFixed(2)}`);
  console.log("goal: median under 200 ms");
};

// The desktop window runs this as its smoke script: the file registered, the harness opened on it, playback
// started, then the same measurement.
const desktopScript = (file, n) => `
const post = (cmd, args) => window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args }));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
for (let i = 0; i < 300 && !document.querySelector("[data-app-frame]"); i++) await wait(100);
const answer = await post("process_audio_files", {
  request: { files: [${JSON.stringify(file)}], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
});
const id = typeof answer === "string" && answer.startsWith('"') ? JSON.parse(answer) : answer;
history.pushState(null, "", "/test-harness/audio/" + id);
dispatchEvent(new PopStateEvent("popstate"));
for (let i = 0; i < 300 && !document.querySelector("[data-play-button]"); i++) await wait(100);
for (let i = 0; i < 600 && !document.querySelector("[data-control-bar-audio]"); i++) await wait(100);
const program = document.querySelector("[data-control-bar-audio]");
if (!program) return { error: "no transport bar: " + JSON.stringify({ id, href: location.href, text: document.body.innerText.slice(0, 300) }) };
for (let i = 0; i < 300 && !(program.src && program.readyState >= 1); i++) await wait(100);
document.querySelector("[data-play-button]").click();
for (let i = 0; i < 300 && program.paused; i++) await wait(100);
try {
  return await (${measureSeeks.toString()})(${n});
} catch (e) {
  return { error: String(e && e.message ? e.message : e) };
}
`;

const runDesktop = (home, file) => {
  const scriptPath = path.join(home.dir, "seek-bench.js");
  fs.writeFileSync(scriptPath, desktopScript(file, seeks));
  const run = spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1280x900x24", process.env.ZEL_BIN], {
    env: { ...home.env, ZEL_SMOKE_SCRIPT: scriptPath, GST_AUDIO_SINK: "fakesink" },
    encoding: "utf8",
    timeout: 600000,
  });
  const line = (run.stdout || "").split("\n").find((l) => l.startsWith("smoke-result "));
  if (!line) throw new Error(`no result from the window (status ${run.status})\n${(run.stderr || "").slice(-3000)}`);
  const times = JSON.parse(line.slice("smoke-result ".length));
  if (!times || !Array.isArray(times.program)) throw new Error(`the window's script failed: ${line}`);
  return times;
};

(async () => {
  const home = freshHome("zel-bench-seek-");
  const file = path.join(home.dir, "hour.mp3");
  spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
    "sine=frequency=440:sample_rate=22050:duration=3600", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k", file]);
  if (desktop) {
    try {
      report(runDesktop(home, file));
    } finally {
      home.remove();
    }
    return;
  }
  const host = await startBrowserHost(home);
  const context = await launchChromium(home, ["--autoplay-policy=no-user-gesture-required"]);
  try {
    const page = await openShell(context, host);
    const id = (await callFromPage(page, "process_audio_files", {
      request: { files: [file], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
    })).body;
    await page.evaluate((to) => {
      history.pushState(null, "", to);
      dispatchEvent(new PopStateEvent("popstate"));
    }, `/test-harness/audio/${id}`);
    await page.locator("[data-control-bar-audio]").waitFor({ state: "attached", timeout: 20000 });
    await page.locator("[data-play-button]").click();
    const times = await page.evaluate(measureSeeks, seeks);
    report(times);
  } finally {
    await context.close();
    await stopProcess(host.proc);
    home.remove();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
