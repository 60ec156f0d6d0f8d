// Transcript view in headless Chromium beside a plain editable page holding the same words: time
// to open, the longest main-thread task and the longest frame (a task with the drawing that
// follows it) while opening and while scrolling, and the 95th percentile
// of a keystroke (key down to its work done and laid out; key down to the next drawn frame, which
// cannot be shorter than the browser's frame interval, also printed). Prints each figure with its
// ratio to the reference: RUNS interleaved pairs per size (view, then reference), min and median of
// each pair's ratio beside the medians. Run it pinned (taskset -c 0-3 node ...): Chromium's
// processes inherit the cores. Usage: node bench/view_editor.js [WORDS...] (default 30000 100000;
// ZEL_BENCH_RUNS, default 5).
const path = require("node:path");
const fs = require("node:fs");
const os = require("node:os");
const { chromium } = require(path.join(__dirname, "../tests/e2e/node_modules/playwright-core"));

const root = path.resolve(__dirname, "..");
const dir = path.join(root, "build/view-harness");
const origin = "http://127.0.0.1:9";
const counts = process.argv.slice(2).map(Number).filter((n) => n > 0);
const sizes = counts.length ? counts : [30000, 100000];
const RUNS = Math.max(1, Number(process.env.ZEL_BENCH_RUNS || 5));
const KEYS = 60;
const SCROLLS = 20;

function referencePage(n) {
  const vocab = ["the", "witness", "said", "that", "she", "was", "at", "home", "on", "Tuesday", "evening", "and"];
  const paras = [];
  for (let i = 0; i < n; i += 60) {
    const words = [];
    for (let k = i; k < Math.min(n, i + 60); k++) words.push(vocab[k % vocab.length]);
    paras.push(`<p>${words.join(" ")}</p>`);
  }
  // Parsed with the page, put on screen by open(), as the view is.
  return `<!doctype html><html><body><template id="t"><div contenteditable="true" class="lex-segment-ce">${paras.join("")}</div></template>
<script>window.__view = { open() { document.body.append(document.getElementById("t").content.cloneNode(true)); } };</script></body></html>`;
}

const instrument = () => {
  window.__long = [];
  window.__frames = [];
  window.__from = 0;
  new PerformanceObserver((l) => {
    for (const e of l.getEntries()) if (e.startTime + e.duration >= window.__from) window.__long.push(e.duration);
  }).observe({ type: "longtask", buffered: true });
  // A long task leaves out the drawing of the frame (style, layout, paint): a long animation
  // frame holds both.
  new PerformanceObserver((l) => {
    for (const e of l.getEntries()) if (e.startTime + e.duration >= window.__from) window.__frames.push(e.duration);
  }).observe({ type: "long-animation-frame", buffered: true });
  window.__keys = [];
  window.__work = [];
  let down = 0;
  addEventListener("keydown", () => { down = performance.now(); }, true);
  addEventListener("input", (e) => {
    const t0 = down;
    // The work a key causes, laid out, without the wait for the next frame: a listener added now
    // on the editable runs after the editor's own there (which keeps the event from bubbling),
    // and its microtask after those the editor queued (its update, React's render). (A timer
    // would be held back until after the next frame, which the browser puts first after input.)
    e.target.addEventListener("input", () => queueMicrotask(() => {
      void document.documentElement.getBoundingClientRect();
      window.__work.push(performance.now() - t0);
    }), { once: true });
    // ...and until the frame after it has been drawn.
    requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - t0), 0));
  }, true);
  // The frame cadence of the browser when nothing happens, which bounds key-to-frame from below.
  window.__idleFrames = () => new Promise((resolve) => {
    const gaps = [];
    let last = 0;
    const tick = (t) => {
      if (last) gaps.push(t - last);
      last = t;
      if (gaps.length < 60) requestAnimationFrame(tick);
      else resolve(gaps);
    };
    requestAnimationFrame(tick);
  });
};

const frame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
const p95 = (list) => {
  const sorted = list.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))] ?? NaN;
};
const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)] ?? NaN;
const longest = (list) => (list.length ? Math.max(...list) : 0);

/**
 * Opens a page (the view mounts on `window.__view.open()`, after its fixture words exist, so that
 * only the view's own work is timed), scrolls through it with the wheel and types at the end of
 * its first editor.
 */
async function measure(ctx, url, readySelector, deferred) {
  const page = await ctx.newPage();
  await page.addInitScript(instrument);
  await page.goto(url);
  if (deferred) await page.waitForFunction(() => typeof window.__view?.open === "function");
  await frame(page);
  const t0 = await page.evaluate(() => {
    window.__from = performance.now();
    window.__long = [];
    window.__view?.open?.();
    return window.__from;
  });
  await page.locator(readySelector).first().waitFor({ timeout: 120000 });
  await frame(page);
  const open = (await page.evaluate(() => performance.now())) - t0;
  // Let the view finish drawing the rest before scrolling through it.
  await page.waitForTimeout(1500);
  const taken = () => page.evaluate(() => {
    const out = { tasks: window.__long, frames: window.__frames };
    window.__long = [];
    window.__frames = [];
    return out;
  });
  const openLong = await taken();
  for (let i = 0; i < SCROLLS; i++) {
    await page.mouse.wheel(0, 4000);
    await frame(page);
  }
  await page.waitForTimeout(500);
  const scrollLong = await taken();
  await page.evaluate(() => scrollTo(0, 0));
  await page.waitForTimeout(500);
  await page.locator(readySelector).first().click();
  await page.keyboard.press("End");
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.type("x");
    await frame(page);
  }
  const { keys, work } = await page.evaluate(() => ({ keys: window.__keys, work: window.__work }));
  const idle = await page.evaluate(() => window.__idleFrames());
  await page.close();
  return {
    open,
    openLong: longest(openLong.tasks),
    openFrame: longest(openLong.frames),
    scrollLong: longest(scrollLong.tasks),
    scrollFrame: longest(scrollLong.frames),
    p95: p95(keys),
    work: p95(work),
    idle: median(idle),
  };
}

(async () => {
  if (!fs.existsSync(path.join(dir, "index.html"))) {
    console.error("build the harness first: cd ui && npx vite build --config editor/view/harness/vite.config.ts");
    process.exit(1);
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "zel-bench-"));
  const ctx = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  await ctx.route(`${origin}/**`, (route) => {
    const u = new URL(route.request().url());
    if (u.pathname.startsWith("/__ref/")) return route.fulfill({ contentType: "text/html", body: referencePage(Number(u.searchParams.get("words"))) });
    const rel = u.pathname.replace(/^\/__view-harness\/?/, "") || "index.html";
    const file = path.join(dir, path.normalize(rel));
    if (!file.startsWith(dir) || !fs.existsSync(file)) return route.fulfill({ status: 404, body: "" });
    const type = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" }[path.extname(file)] || "application/octet-stream";
    return route.fulfill({ contentType: type, body: fs.readFileSync(file) });
  });
  const loadLine = () => `load ${os.loadavg().map((l) => l.toFixed(2)).join(" ")} on ${os.availableParallelism()} of ${os.cpus().length} cores`;
  console.log(`bench: ${RUNS} pairs per size; ${loadLine()}`);
  const figures = [["open", "open"], ["longest task opening", "openLong"], ["longest frame opening", "openFrame"],
    ["longest task scrolling", "scrollLong"], ["longest frame scrolling", "scrollFrame"], ["keystroke work p95", "work"],
    ["keystroke to frame p95", "p95"], ["idle frame interval", "idle"]];
  for (const n of sizes) {
    const pairs = [];
    for (let r = 0; r < RUNS; r++) {
      const view = await measure(ctx, `${origin}/__view-harness/index.html?words=${n}&deferred`, '[data-harness-ready="true"] [contenteditable="true"]', true);
      const ref = await measure(ctx, `${origin}/__ref/index.html?words=${n}`, '[contenteditable="true"]', true);
      pairs.push([view, ref]);
    }
    for (const [what, key] of figures) {
      const ratios = pairs.filter(([, b]) => b[key] > 0).map(([a, b]) => a[key] / b[key]).sort((x, y) => x - y);
      const ratio = ratios.length ? `ratio min ${ratios[0].toFixed(2)} median ${median(ratios).toFixed(2)}` : "ratio n/a";
      console.log(`${n} words  ${what.padEnd(26)} view ${median(pairs.map(([a]) => a[key])).toFixed(1)} ms  reference ${median(pairs.map(([, b]) => b[key])).toFixed(1)} ms (medians)  ${ratio}`);
    }
  }
  console.log(`bench: at the end ${loadLine()}`);
  await ctx.close();
  fs.rmSync(profile, { recursive: true, force: true });
})();
