// Transcript view in headless Chromium beside a plain editable page holding the same words: time
// to open, the longest main-thread task while opening and scrolling, and the 95th percentile of a
// keystroke (key down to the next painted frame). Prints each figure with its ratio to the
// reference. Usage: node bench/view_editor.js [WORDS...] (default 30000 100000).
const path = require("node:path");
const fs = require("node:fs");
const os = require("node:os");
const { chromium } = require(path.join(__dirname, "../tests/e2e/node_modules/playwright-core"));

const root = path.resolve(__dirname, "..");
const dir = path.join(root, "build/view-harness");
const origin = "http://127.0.0.1:9";
const counts = process.argv.slice(2).map(Number).filter((n) => n > 0);
const sizes = counts.length ? counts : [30000, 100000];
const KEYS = 60;

function referencePage(n) {
  const vocab = ["the", "witness", "said", "that", "she", "was", "at", "home", "on", "Tuesday", "evening", "and"];
  const paras = [];
  for (let i = 0; i < n; i += 60) {
    const words = [];
    for (let k = i; k < Math.min(n, i + 60); k++) words.push(vocab[k % vocab.length]);
    paras.push(`<p>${words.join(" ")}</p>`);
  }
  return `<!doctype html><html><body><div contenteditable="true" class="lex-segment-ce">${paras.join("")}</div>
<script>window.__ready = performance.now();</script></body></html>`;
}

const instrument = () => {
  window.__long = [];
  new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__long.push(e.duration); }).observe({ type: "longtask", buffered: true });
  window.__keys = [];
  let down = 0;
  addEventListener("keydown", () => { down = performance.now(); }, true);
  addEventListener("input", () => {
    const t0 = down;
    requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - t0), 0));
  }, true);
};

async function measure(ctx, url, readySelector) {
  const page = await ctx.newPage();
  await page.addInitScript(instrument);
  const t0 = Date.now();
  await page.goto(url);
  await page.locator(readySelector).first().waitFor({ timeout: 120000 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  const open = Date.now() - t0;
  for (let i = 0; i < 10; i++) {
    await page.mouse.wheel(0, 4000);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  }
  await page.evaluate(() => scrollTo(0, 0));
  await page.locator(readySelector).first().click();
  await page.keyboard.press("End");
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.type("x");
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  }
  const { keys, long } = await page.evaluate(() => ({ keys: window.__keys, long: window.__long }));
  await page.close();
  const sorted = keys.slice().sort((a, b) => a - b);
  const p95 = sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))] ?? NaN;
  return { open, p95, longest: long.length ? Math.max(...long) : 0 };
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
  for (const n of sizes) {
    const view = await measure(ctx, `${origin}/__view-harness/index.html?words=${n}`, '[data-harness-ready="true"] [contenteditable="true"]');
    const ref = await measure(ctx, `${origin}/__ref/index.html?words=${n}`, '[contenteditable="true"]');
    const line = (what, a, b, unit) => console.log(`${n} words  ${what.padEnd(22)} view ${a.toFixed(1)} ${unit}  reference ${b.toFixed(1)} ${unit}  ratio ${(a / Math.max(b, 0.001)).toFixed(2)}`);
    line("open", view.open, ref.open, "ms");
    line("longest task", view.longest, ref.longest, "ms");
    line("keystroke p95", view.p95, ref.p95, "ms");
  }
  await ctx.close();
  fs.rmSync(profile, { recursive: true, force: true });
})();
