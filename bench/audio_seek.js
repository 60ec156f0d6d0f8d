// Seeking in a one-hour recording in headless Chromium against the browser host: the time from a seek to
// the first "timeupdate" after "playing", through the transport bar's element (a shared-playhead seek) beside
// a bare audio element on the same address in the same page. Prints median and 95th percentile and ratios.
// Usage: node bench/audio_seek.js PROGRAM [SEEKS]  (needs the test build of the interface)
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const e2e = path.resolve(__dirname, "../tests/e2e");
process.env.ZEL_BIN = path.resolve(process.argv[2] || path.join(__dirname, "../build/test/zel-ii"));
const { freshHome, startBrowserHost, stopProcess, launchChromium, openShell, callFromPage } = require(path.join(e2e, "harness.js"));
const seeks = Number(process.argv[3] || 20);

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

(async () => {
  const home = freshHome("zel-bench-seek-");
  const file = path.join(home.dir, "hour.mp3");
  spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
    "sine=frequency=440:sample_rate=22050:duration=3600", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k", file]);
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
    const times = await page.evaluate(async (n) => {
      const program = document.querySelector("[data-control-bar-audio]");
      const reference = new Audio(program.src);
      reference.crossOrigin = "anonymous";
      await reference.play();
      const once = (el, name) => new Promise((r) => el.addEventListener(name, r, { once: true }));
      const measure = async (el, seek, at) => {
        const began = performance.now();
        const playing = el.readyState >= 3 && !el.paused ? Promise.resolve() : once(el, "playing");
        seek(at);
        await once(el, "seeked");
        await playing;
        await once(el, "timeupdate");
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
    }, seeks);
    const row = (name, xs) => `${name.padEnd(10)} median ${quantile(xs, 0.5).toFixed(1)} ms  p95 ${quantile(xs, 0.95).toFixed(1)} ms`;
    console.log(row("program", times.program));
    console.log(row("reference", times.reference));
    console.log(`ratio      median ${(quantile(times.program, 0.5) / quantile(times.reference, 0.5)).toFixed(2)}  p95 ${(quantile(times.program, 0.95) / quantile(times.reference, 0.95)).toFixed(2)}`);
    console.log("goal: median under 200 ms");
  } finally {
    await context.close();
    await stopProcess(host.proc);
    home.remove();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
