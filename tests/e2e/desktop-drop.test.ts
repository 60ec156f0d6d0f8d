// The desktop window under Xvfb: a file dragged from another window and dropped on the program's
// window reaches the intake dialog with its real path; a drag that only passes over the window opens
// nothing.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { freshHome, stopProcess, startXvfb, startDesktopWindow, dragFilesOntoWindow } = require("./harness.js");

test("a file dropped on the window reaches the intake dialog with its real path", async () => {
  const home = freshHome("zel-desktop-drop-");
  const x = await startXvfb();
  try {
    // A folder and a name that a URI must escape, so that the path the page gets is visibly decoded.
    const dir = path.join(home.dir, "Hearing días");
    fs.mkdirSync(dir);
    const file = path.join(dir, "Court Day 1.mp3");
    const made = spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
      "sine=frequency=440:duration=1", "-ac", "1", file]);
    assert.equal(made.status, 0, String(made.stderr));
    const script = `const NAME = "Court Day 1"; const CHOICE = "Listen only";\n` +
      fs.readFileSync(path.join(__dirname, "desktop-drop.js"), "utf8");
    // The sanitizer build's window on a loaded machine can take minutes; only the outcome matters.
    const win = startDesktopWindow(home, x.display, script, { timeoutMs: 300000 });
    await win.mark("ready");
    // Carried over the window and back: the page sees the drag come and go, and nothing opens.
    // A slow machine's window may take a while to answer the drag; the tool waits for the answer.
    assert.equal(await dragFilesOntoWindow(x.display, "ZEL-II", [file], { cancel: true, timeoutS: 90 }), "cancelled");
    assert.equal(await dragFilesOntoWindow(x.display, "ZEL-II", [file], { timeoutS: 90 }), "dropped");
    const run = await win.done;
    const r = run.result;
    assert.ok(r && !r.error, `the window's script failed (${run.status}): ${JSON.stringify(r)}\n${run.stdout}\n${run.stderr.slice(-3000)}`);
    const drops = r.seen.filter(([n]) => n === "drop").map(([, t]) => t);
    assert.equal(drops.length, 1, JSON.stringify(r.seen));
    assert.ok(r.seen.some(([n, t]) => n === "dragleave" && t < drops[0]), JSON.stringify(r.seen));
    assert.ok(r.opened >= drops[0], `the dialog opened before the drop: ${JSON.stringify(r)}`);
    assert.equal(r.title, "How would you like to process?");
    // "Listen only" registered the dropped file where it lies: the host handed over the real path.
    assert.deepEqual(r.list.map((t) => [t.sourceFilePath, t.filename, t.status]), [[file, "Court Day 1.mp3", "AUDIO_ONLY"]]);
  } finally {
    await stopProcess(x.proc);
    home.remove();
  }
});
