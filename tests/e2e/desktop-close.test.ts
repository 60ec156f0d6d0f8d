// Closing the desktop window under Xvfb as a window manager does: session notes typed up to the close
// are stored before the process ends, and a page that never answers holds the close for a bounded
// time only (or not at all once the user closes again).
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { freshHome, startXvfb, startDesktopWindow, closeWindowAsUser, stopProcess } = require("./harness.js");

// Less than the notes' 800 ms autosave: only the close itself can store the last text.
const TYPE_GAP_MS = 300;

test("desktop window: notes typed just before the user closes the window are stored", async () => {
  const home = freshHome("zel-desktop-close-");
  const x = await startXvfb();
  let win = null;
  try {
    const wav = path.join(home.dir, "Hearing day 3.wav");
    const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ar", "16000", wav]);
    assert.equal(made.status, 0, String(made.stderr));
    const script = `const WAV = ${JSON.stringify(wav)};\nconst TYPE_GAP_MS = ${TYPE_GAP_MS};\n` +
      fs.readFileSync(path.join(__dirname, "window-common.js"), "utf8") +
      fs.readFileSync(path.join(__dirname, "desktop-close.js"), "utf8");
    win = startDesktopWindow(home, x.display, script, { env: { GST_AUDIO_SINK: "fakesink" } });
    const failed = win.mark("failed").then(() => Promise.reject(new Error("the window's script failed")));
    failed.catch(() => {});
    await Promise.race([win.mark("typing 4 "), failed]);
    const asked = Date.now();
    closeWindowAsUser(x.display);
    const { status, stdout, stderr } = await win.done;
    const took = Date.now() - asked;
    assert.notEqual(status, "SIGKILL", "the window closed by itself");
    assert.ok(took < 8000, `closed ${took} ms after the request`);
    const said = stdout + stderr;
    const id = said.match(/smoke-mark opened (\S+)/)[1];
    const typed = [...said.matchAll(/smoke-mark typing (\d+) (.*)/g)].map((m) => m[2]);
    assert.ok(typed.length >= 4, said);

    // The store as the next start of the program finds it.
    const reader = startDesktopWindow(home, x.display,
      `return (JSON.parse(await window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd: "get_transcript", args: { id: ${JSON.stringify(id)} }, key: window.__ZEL_HOST__.key })))).notesJson;`);
    const { result } = await reader.done;
    assert.ok(result, `no notes stored (typed: ${JSON.stringify(typed.at(-1))})\n${stderr.slice(-2000)}`);
    const notes = JSON.parse(result).proofreaderSummary;
    // What the page held when the close came: the text told last (a text is told and typed in one turn
    // of the page, and the typing stops at the close).
    assert.equal(notes, typed.at(-1), `stored ${JSON.stringify(notes)}, typed ${JSON.stringify(typed.slice(-2))}`);
  } finally {
    if (win) await stopProcess(win.proc);
    await stopProcess(x.proc);
    home.remove();
  }
});

test("desktop window: a page that never answers closes after the wait, or at once on a second close", async (t) => {
  for (const { closes, least, most } of [
    { closes: 1, least: 4500, most: 12000 },
    { closes: 2, least: 0, most: 4500 },
  ]) {
    await t.test(`${closes} close request(s)`, async () => {
      const home = freshHome("zel-desktop-close-");
      const x = await startXvfb();
      let win = null;
      try {
        win = startDesktopWindow(home, x.display, `
          for (let i = 0; i < 600 && !document.querySelector('[data-app-frame] [data-screen="Transcripts"]'); i++) await new Promise((r) => setTimeout(r, 50));
          // (Promises held from the window, so that none is collected and so settled by the engine.)
          window.zelFinishBeforeClose = () => new Promise((r) => (window.neverAnswered = r));
          console.log("smoke-mark hung");
          await new Promise((r) => (window.neverFinished = r));`);
        await win.mark("hung");
        const asked = Date.now();
        closeWindowAsUser(x.display);
        if (closes === 2) {
          await new Promise((r) => setTimeout(r, 300));
          closeWindowAsUser(x.display);
        }
        const { status } = await win.done;
        const took = Date.now() - asked;
        assert.notEqual(status, "SIGKILL", "the window closed by itself");
        assert.ok(took >= least && took <= most, `closed ${took} ms after the first request`);
      } finally {
        if (win) await stopProcess(win.proc);
        await stopProcess(x.proc);
        home.remove();
      }
    });
  }
});
