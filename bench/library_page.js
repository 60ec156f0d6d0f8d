// The library page polling 1,000 transcripts of 10,000 words in headless Chromium against the
// browser host: the longest main-thread task per poll on the page, beside a reference that only
// fetches and parses the same light list, and the reply's size.
// Usage: node bench/library_page.js [PROGRAM] [COUNT] [SECONDS]   (run from the repository root)
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const harness = require("../tests/e2e/harness.js");

const bin = path.resolve(process.argv[2] || "build/zel-ii");
const count = Number(process.argv[3] || 1000);
const seconds = Number(process.argv[4] || 30);
process.env.ZEL_BIN = bin;

function seed(home) {
  const inv = (...a) => execFileSync(bin, ["--invoke", ...a], { env: home.env, cwd: home.dir, stdio: ["ignore", "pipe", "pipe"] });
  inv("get_transcript_list");
  const db = execFileSync("find", [home.dir, "-name", "*.db"], { encoding: "utf8" }).trim().split("\n")[0];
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

async function longTasks(page, ms) {
  return page.evaluate((wait) => new Promise((resolve) => {
    const tasks = [];
    const obs = new PerformanceObserver((list) => { for (const e of list.getEntries()) tasks.push(e.duration); });
    obs.observe({ type: "longtask", buffered: false });
    setTimeout(() => { obs.disconnect(); resolve(tasks); }, wait);
  }), ms);
}

(async () => {
  const home = harness.freshHome("zel-bench-");
  let host, context;
  try {
    seed(home);
    host = await harness.startBrowserHost(home);
    context = await harness.launchChromium(home);
    const page = await harness.openShell(context, host);
    await page.locator("[data-transcript-row]").first().waitFor({ timeout: 60000 });
    const lib = await longTasks(page, seconds * 1000);
    const ref = await page.evaluate(async (n) => {
      const out = [];
      let size = 0;
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        const res = await fetch("/ipc/get_transcript_list", { method: "POST", body: "{}" });
        const body = await res.text();
        JSON.parse(body);
        size = body.length;
        out.push(performance.now() - t0);
      }
      return { times: out, size };
    }, 5);
    const polls = Math.floor(seconds / 3);
    const worst = lib.length ? Math.max(...lib) : 0;
    const refMedian = ref.times.sort((a, b) => a - b)[2];
    console.log(`transcripts ${count}, polls ~${polls}, reply ${(ref.size / 1024).toFixed(0)} KiB`);
    console.log(`library page: ${lib.length} tasks over 50 ms, longest ${worst.toFixed(1)} ms`);
    console.log(`reference fetch+parse of the list: median ${refMedian.toFixed(1)} ms`);
    console.log(`ratio longest task / reference: ${(worst / refMedian).toFixed(2)}`);
  } finally {
    if (context) await context.close();
    await harness.stopProcess(host && host.proc);
    home.remove();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
