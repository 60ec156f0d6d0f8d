// The desktop window under Xvfb as a user sees it, from pictures of the window itself: a list control's
// chosen value, the command palette and the tools drawer are readable (their text against their own
// background at least 4.5:1), the proofreader's sticky header hides the text that scrolls under it, and
// neither the matter toggle nor the endpoint badge lies over the file name or the header's pills.
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFile, execFileSync, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { freshHome, stopProcess, startXvfb, startDesktopWindow } = require("./harness.js");

// Many short turns, so the transcript is longer than the window and scrolls under the header.
const WORDS = Array.from({ length: 240 }, (_, i) => ({
  word: ["Counsel", "please", "approach", "the", "bench", "now"][i % 6],
  start: i * 0.5,
  end: i * 0.5 + 0.4,
  speaker: Math.floor(i / 12) % 2 ? "Counsel" : "Judge",
  tokenOrigin: "whisperx",
}));

// The pixels of a part of a picture, as [r, g, b] lists.
function pixels(file, { x, y, w, h }) {
  const txt = execFileSync("convert", [file, "-crop", `${w}x${h}+${x}+${y}`, "+repage", "-depth", "8", "txt:-"], { encoding: "utf8", maxBuffer: 1 << 26 });
  return txt.split("\n").map((l) => /#([0-9A-F]{6})/i.exec(l)).filter(Boolean).map((m) => [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16)));
}

const luminance = ([r, g, b]) => {
  const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
};
const key = (p) => p.join(",");
// The commonest colour of the part is its background; its text is the colour furthest from it.
function textContrast(list) {
  const counts = new Map();
  for (const p of list) counts.set(key(p), (counts.get(key(p)) || 0) + 1);
  const bg = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(",").map(Number);
  return { bg, ratio: Math.max(...list.map((p) => contrast(p, bg))) };
}
const inset = (r, dx, dy, wShare = 1) => ({ x: r.x + dx, y: r.y + dy, w: Math.max(1, Math.round((r.w - 2 * dx) * wShare)), h: Math.max(1, r.h - 2 * dy) });

test("in the window, controls and overlays are readable, the header is solid and nothing lies over the header's texts", async () => {
  const home = freshHome("zel-desktop-look-");
  const x = await startXvfb();
  try {
    const wav = path.join(home.dir, "Hearing day 3.wav");
    const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=125", "-ar", "8000", wav]);
    assert.equal(made.status, 0, String(made.stderr));
    const flags = path.join(home.dir, "flags");
    fs.mkdirSync(flags);
    const script = `const WAV = ${JSON.stringify(wav)};\nconst WORDS = ${JSON.stringify(WORDS)};\nconst FLAGS = ${JSON.stringify(flags)};\n` +
      fs.readFileSync(path.join(__dirname, "desktop-look.js"), "utf8");
    // An address fixed by the environment keeps the endpoint badge up.
    const win = startDesktopWindow(home, x.display, script, { timeoutMs: 480000, env: { QUARN_BASE_URL: "http://127.0.0.1:9", GST_AUDIO_SINK: "fakesink" } });
    // The page's console lines come on standard error.
    let said = "";
    for (const stream of [win.proc.stdout, win.proc.stderr]) stream.on("data", (d) => (said += d));
    const xdo = (args) => new Promise((resolve) => {
      execFile("xdotool", args, { env: { ...process.env, DISPLAY: x.display }, timeout: 10000 }, (err, out) => resolve(err ? "" : String(out).trim()));
    });
    const shots = {};
    const closed = win.done.then((r) => { throw new Error(`the window quit early (${r.status})\n${r.stdout}\n${r.stderr.slice(-3000)}`); });
    closed.catch(() => {});
    for (const name of ["library", "header", "palette", "tools"]) {
      const line = await Promise.race([closed, (async () => {
        for (;;) {
          const m = new RegExp(`smoke-shot ${name} (\\{.*\\})`).exec(said);
          if (m) return m[1];
          await new Promise((r) => setTimeout(r, 100));
        }
      })()]);
      const main = (await xdo(["search", "--onlyvisible", "--name", "^ZEL-II$"])).split("\n")[0];
      const file = path.join(home.dir, `${name}.png`);
      execFileSync("import", ["-display", x.display, "-window", main, file]);
      shots[name] = { file, rects: JSON.parse(line) };
      fs.writeFileSync(path.join(flags, name), "");
    }
    const run = await win.done;
    assert.ok(run.result && !run.result.error, `the window's script failed: ${JSON.stringify(run.result)}\n${run.stderr.slice(-3000)}`);

    // Every fault is named at once.
    const problems = [];
    const check = (ok, text) => ok || problems.push(text);
    // The chosen value of the list control: its text area, without the border and the arrow.
    const select = textContrast(pixels(shots.library.file, inset(shots.library.rects.select, 4, 4, 0.6)));
    check(select.ratio >= 4.5, `the status filter's text has a contrast of ${select.ratio.toFixed(2)} on ${select.bg}`);
    for (const [name, what, rect] of [["palette", "command palette", shots.palette.rects.command], ["tools", "tools drawer", shots.tools.rects.close]]) {
      const c = textContrast(pixels(shots[name].file, rect));
      check(c.ratio >= 4.5, `the ${what}'s text has a contrast of ${c.ratio.toFixed(2)} on ${c.bg}`);
    }
    // The header's lower edge has transcript text under it and shows none of it.
    const strip = pixels(shots.header.file, shots.header.rects.strip);
    const { bg } = textContrast(strip);
    const off = Math.max(...strip.map((p) => Math.max(...p.map((c, i) => Math.abs(c - bg[i])))));
    check(off <= 3, `text shows through the sticky header (${off} levels off its background)`);

    check(run.result.matterOverName === false, "the matter toggle lies over the file name");
    check(run.result.badgeOverPills === false, "the endpoint badge lies over the header's pills");
    check(run.result.badgeInBar === true, "the endpoint badge is not in the navigation bar");
    assert.deepEqual(problems, []);
  } finally {
    await stopProcess(x.proc);
    home.remove();
  }
});
