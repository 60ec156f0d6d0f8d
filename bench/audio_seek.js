// Seeking in a one-hour recording, in headless Chromium against the browser host or (--desktop) in the
// desktop window under Xvfb: the time from a seek to the first "timeupdate" past its target. The
// program seeks as a user does in the proofreader of an imported transcript: a click on the
// recording's overview in the transport bar, through the shared playhead; beside it a bare audio
// element on the same address in the same page, seeking by its position. The seeks alternate between
// the two. Prints median and 95th percentile and ratios. Runs on the normal build; pin it
// (taskset -c 0-3 node bench/audio_seek.js ...): the host and the browser inherit the cores.
// Usage: node bench/audio_seek.js [PROGRAM] [SEEKS] [--desktop]  (PROGRAM: default build/zel-ii)
const fs = require("node:fs");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const e2e = path.resolve(__dirname, "../tests/e2e");
const given = process.argv.slice(2).filter((a) => a !== "--desktop");
const programGiven = given.length && !/^\d+$/.test(given[0]);
process.env.ZEL_BIN = path.resolve(programGiven ? given[0] : path.join(__dirname, "../build/zel-ii"));
const { freshHome, startBrowserHost, stopProcess, launchChromium, openShell, startXvfb, startDesktopWindow, clickInWindow, writeStoredZip } = require(path.join(e2e, "harness.js"));
const args = programGiven ? given.slice(1) : given;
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
  // A click on the overview where the seek's time lies, as a user's click lands there: the page maps
  // the point to a time and seeks the shared playhead.
  const clickOverview = (t) => {
    const box = document.querySelector("[data-mini-overview]");
    box.scrollIntoView({ block: "center" });
    const r = box.getBoundingClientRect();
    const x = r.left + (r.width * t) / program.duration;
    const y = r.top + r.height / 2;
    for (const type of ["mousedown", "mouseup", "click"]) box.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 }));
  };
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
    // Where the seek took the element: a click lands on a pixel, a little off the time aimed at.
    el.addEventListener("seeking", () => { at = el.currentTime; }, { once: true });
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
    out.program.push(await measure(program, clickOverview, at, parts.program));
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
const desktopScript = (id, n) => `
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
for (let i = 0; i < 300 && !document.querySelector("[data-app-frame]"); i++) await wait(100);
history.pushState(null, "", (window.__ZEL_HOST__?.base || "") + "/transcripts/" + ${JSON.stringify(id)});
dispatchEvent(new PopStateEvent("popstate"));
for (let i = 0; i < 300 && !document.querySelector("[data-play-button]"); i++) await wait(100);
for (let i = 0; i < 600 && !document.querySelector("[data-control-bar-audio]"); i++) await wait(100);
const program = document.querySelector("[data-control-bar-audio]");
if (!program) return { error: "no transport bar: " + JSON.stringify({ href: location.href, text: document.body.innerText.slice(0, 300) }) };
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

const runDesktop = async (home, id) => {
  const x = await startXvfb("1280x900x24");
  try {
    const win = startDesktopWindow(home, x.display, desktopScript(id, seeks), { env: { GST_AUDIO_SINK: "fakesink" }, timeoutMs: 600000 });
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

// The hour as an imported transcript of a few hundred words, as a package the program reads.
const importHour = (home, file) => {
  const zel = path.join(home.dir, "hour.zel");
  const vocab = ["the", "witness", "said", "that", "she", "was", "at", "home", "on", "Tuesday", "evening", "and"];
  const words = Array.from({ length: 600 }, (_, i) => ({ word: vocab[i % vocab.length], start: i * 6, end: i * 6 + 0.5, speaker: "SPEAKER_00", tokenOrigin: "whisperx" }));
  const original = "/recordings/hour.mp3";
  writeStoredZip(zel, [
    { name: "manifest.json", data: JSON.stringify({ kind: "zel-transcript", version: 2, createdAt: "2026-01-01T00:00:00Z", primaryAudioOriginalPath: original, assets: [{ originalPath: original, entryPath: "assets/hour.mp3", fileName: "hour.mp3" }] }) },
    { name: "transcript.json", data: JSON.stringify({ version: 2, audioPath: original, words, paragraphs: [], status: "COMPLETED" }) },
    { name: "assets/hour.mp3", data: fs.readFileSync(file) },
  ]);
  const r = spawnSync(process.env.ZEL_BIN, ["--invoke", "open_transcript_from_zel_package", JSON.stringify({ zelPath: zel })], { env: home.env, encoding: "utf8", timeout: 600000 });
  if (r.status !== 0) throw new Error(`import: ${r.stderr}`);
  return JSON.parse(r.stdout);
};

(async () => {
  const os = require("node:os");
  const loadLine = () => `load ${os.loadavg().map((l) => l.toFixed(2)).join(" ")} on ${os.availableParallelism()} of ${os.cpus().length} cores`;
  console.log(`bench: ${loadLine()}`);
  const home = freshHome("zel-bench-seek-");
  const file = path.join(home.dir, "hour.mp3");
  spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
    "sine=frequency=440:sample_rate=22050:duration=3600", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k", file]);
  const id = importHour(home, file);
  if (desktop) {
    try {
      report(await runDesktop(home, id));
    } finally {
      home.remove();
    }
    console.log(`bench: ${loadLine()} at the end`);
    return;
  }
  const host = await startBrowserHost(home);
  const context = await launchChromium(home, ["--autoplay-policy=no-user-gesture-required"]);
  try {
    const page = await openShell(context, host);
    // The page's routes sit under the host's per-run token folder.
    await page.evaluate((to) => {
      history.pushState(null, "", (window.__ZEL_HOST__?.base || "") + to);
      dispatchEvent(new PopStateEvent("popstate"));
    }, `/transcripts/${encodeURIComponent(id)}`);
    await page.locator("[data-control-bar-audio]").waitFor({ state: "attached", timeout: 60000 });
    await page.locator("[data-mini-overview]").waitFor({ state: "attached", timeout: 60000 });
    await page.locator("[data-control-bar] [data-play-button], [data-play-button]").first().click();
    const times = await page.evaluate(measureSeeks, seeks);
    report(times);
  } finally {
    await context.close();
    await stopProcess(host.proc);
    home.remove();
  }
  console.log(`bench: ${loadLine()} at the end`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
