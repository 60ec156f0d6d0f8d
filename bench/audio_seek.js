// Seeking in a one-hour recording, in headless Chromium against the browser host or (--desktop) in the
// desktop window under Xvfb: the time from a seek to the first "timeupdate" past its target, through the
// transport bar's element (a shared-playhead seek) beside a bare audio element on the same address in the
// same page. Prints median and 95th percentile and ratios.
// Usage: node bench/audio_seek.js PROGRAM [SEEKS] [--desktop]  (needs the test build of the interface)
const fs = require("node:fs");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const e2e = path.resolve(__dirname, "../tests/e2e");
process.env.ZEL_BIN = path.resolve(process.argv[2] || path.join(__dirname, "../build/test/zel-ii"));
const { freshHome, startBrowserHost, stopProcess, launchChromium, openShell, callFromPage, startXvfb, startDesktopWindow, clickInWindow } = require(path.join(e2e, "harness.js"));
const args = process.argv.slice(3).filter((a) => a !== "--desktop");
const desktop = process.argv.includes("--desktop");
const seeks = Number(args[0] || 20);

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

// Runs in the page: n seeks of the program's element and of a bare reference element, spread over the hour.
// The reference is made and started here unless the caller started one already (in the desktop window,
// playback starts only on a real click).
const measureSeeks = async (n, started) => {
  const program = document.querySelector("[data-control-bar-audio]");
  const reference = started || new Audio(program.src);
  if (!started) {
    reference.crossOrigin = "anonymous";
    await reference.play();
  }
  const once = (el, name) => new Promise((r) => el.addEventListener(name, r, { once: true }));
  // Beside the figure: when the seek completed ("seeked") and when the position first read past the
  // target at an animation frame (what a playhead drawn each frame shows), to tell the engine's seek
  // from the element's spacing of "timeupdate" events.
  const parts = { program: { seeked: [], advanced: [] }, reference: { seeked: [], advanced: [] } };
  const measure = async (el, seek, at, part) => {
    const began = performance.now();
    el.addEventListener("seeked", () => part.seeked.push(performance.now() - began), { once: true });
    let polls = 0;
    const poll = () => {
      if (el.currentTime > at + 0.01 && !el.paused) part.advanced.push(performance.now() - began);
      else if (++polls < 1000) requestAnimationFrame(poll);
    };
    requestAnimationFrame(poll);
    const limit = (p, what) => Promise.race([p, new Promise((_, no) => setTimeout(() => no(new Error(`seek to ${at}: no "${what}" (paused ${el.paused}, ready ${el.readyState}, at ${el.currentTime}) ${(window.__seekLog || []).slice(-12).join(" ")}`)), 15000))]);
    // Playing again: a "timeupdate" past the seek's target (WebKit may stay at "have current data"
    // while it plays, so "playing" need not come).
    const advanced = new Promise((r) => {
      const on = () => {
        if (el.currentTime > at + 0.01 && !el.paused) {
          el.removeEventListener("timeupdate", on);
          r();
        }
      };
      el.addEventListener("timeupdate", on);
    });
    seek(at);
    await limit(once(el, "seeked"), "seeked");
    await limit(advanced, "timeupdate past the target");
    return performance.now() - began;
  };
  const log = [];
  for (const [name, el] of [["program", program], ["reference", reference]])
    for (const ev of ["play", "pause", "playing", "waiting", "seeking", "seeked"]) el.addEventListener(ev, () => log.push(`${name}:${ev}@${el.currentTime.toFixed(1)}`));
  window.__seekLog = log;
  // The element's own spacing of "timeupdate" while it plays on, over two seconds before the seeks.
  const spacing = [];
  {
    let last = 0;
    const on = () => {
      const now = performance.now();
      if (last) spacing.push(now - last);
      last = now;
    };
    reference.addEventListener("timeupdate", on);
    await new Promise((r) => setTimeout(r, 2000));
    reference.removeEventListener("timeupdate", on);
  }
  const out = { program: [], reference: [], parts, spacing };
  for (let i = 0; i < n; i++) {
    const at = 60 + ((i * 1637) % 3400);
    out.program.push(await measure(program, (t) => window.__audioHarness.sync.seek(t, "bench"), at, parts.program));
    out.reference.push(await measure(reference, (t) => (reference.currentTime = t), at, parts.reference));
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
  if (times.parts) {
    const part = (xs) => (xs.length ? `median ${quantile(xs, 0.5).toFixed(1)} ms  p95 ${quantile(xs, 0.95).toFixed(1)} ms` : "none");
    for (const name of ["program", "reference"]) {
      console.log(`${name.padEnd(10)} to "seeked" ${part(times.parts[name].seeked)};  to the position past the target at a frame ${part(times.parts[name].advanced)}`);
    }
    console.log(`the element's "timeupdate" spacing while playing: ${part(times.spacing)} (${times.spacing.length} events)`);
  }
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
// Media plays only on a user's gesture: the bench clicks the play button where this line says, and
// the same click starts the reference element.
const reference = new Audio(program.src);
reference.crossOrigin = "anonymous";
let referencePlays = null;
document.addEventListener("click", (e) => { if (e.isTrusted && !referencePlays) referencePlays = reference.play(); }, true);
const box = document.querySelector("[data-play-button]").getBoundingClientRect();
console.log("smoke-mark play-at " + Math.round(box.left + box.width / 2) + " " + Math.round(box.top + box.height / 2));
for (let i = 0; i < 300 && (program.paused || !referencePlays); i++) await wait(100);
try {
  if (!referencePlays) return { error: "no click reached the window" };
  await referencePlays;
  return await (${measureSeeks.toString()})(${n}, reference);
} catch (e) {
  return { error: String(e && e.message ? e.message : e) };
}
`;

const runDesktop = async (home, file) => {
  const x = await startXvfb("1280x900x24");
  try {
    const win = startDesktopWindow(home, x.display, desktopScript(file, seeks), { env: { GST_AUDIO_SINK: "fakesink" }, timeoutMs: 600000 });
    let said = "";
    win.proc.stdout.on("data", (d) => { said += d; });
    win.proc.stderr.on("data", (d) => { said += d; });
    await win.mark("play-at");
    const [, px, py] = said.match(/smoke-mark play-at (\d+) (\d+)/);
    clickInWindow(x.display, px, py);
    const run = await win.done;
    const times = run.result;
    if (!times || !Array.isArray(times.program)) throw new Error(`the window's script failed: ${JSON.stringify(times)}\n${run.stderr.slice(-3000)}`);
    return times;
  } finally {
    await stopProcess(x.proc);
  }
};

(async () => {
  const home = freshHome("zel-bench-seek-");
  const file = path.join(home.dir, "hour.mp3");
  spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
    "sine=frequency=440:sample_rate=22050:duration=3600", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k", file]);
  if (desktop) {
    try {
      report(await runDesktop(home, file));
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
