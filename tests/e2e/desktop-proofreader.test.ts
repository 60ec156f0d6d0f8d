// The proofreader in the desktop window under Xvfb (WebKitGTK, sound to a null sink): a recording brought
// in through intake opens, plays, takes an edit that is saved, and exports subtitles through the native
// save dialog, answered here as a user would.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawn, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { ZEL_BIN, freshHome, startXvfb, answerSaveDialog, clickInWindow, stopProcess } = require("./harness.js");

const WORDS = [
  { word: "Good", start: 0.1, end: 0.5, speaker: "Judge", tokenOrigin: "whisperx" },
  { word: "morning", start: 0.5, end: 1.0, speaker: "Judge", tokenOrigin: "whisperx" },
  { word: "counsel", start: 1.0, end: 1.6, speaker: "Judge", tokenOrigin: "whisperx" },
  { word: "Thank", start: 2.0, end: 2.3, speaker: "Counsel", tokenOrigin: "whisperx" },
  { word: "you", start: 2.3, end: 2.6, speaker: "Counsel", tokenOrigin: "whisperx" },
];

// The sanitizer build's window sometimes aborts while WebKit tears down one of its script contexts:
// the web engine's own shared pointers then run through the program's instrumented copy of the
// standard library, whose type check does not know the engine's types. That abort is the build's, not
// the page's; such a run is repeated (at most twice) and anything else fails at once.
const ENGINE_TEARDOWN = /invalid vptr[\s\S]*_Sp_counted_base|_Sp_counted_base[\s\S]*invalid vptr/;

async function proofreadInWindow() {
  const home = freshHome("zel-desktop-proof-");
  const x = await startXvfb();
  let proc = null;
  try {
    const wav = path.join(home.dir, "Hearing day 2.wav");
    const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-ar", "16000", wav]);
    assert.equal(made.status, 0, String(made.stderr));
    const script = `const WAV = ${JSON.stringify(wav)};\nconst WORDS = ${JSON.stringify(WORDS)};\n` +
      fs.readFileSync(path.join(__dirname, "window-transcript.js"), "utf8") +
      fs.readFileSync(path.join(__dirname, "window-play.js"), "utf8") +
      fs.readFileSync(path.join(__dirname, "desktop-proofreader.js"), "utf8");
    const scriptPath = path.join(home.dir, "proofreader-smoke.js");
    fs.writeFileSync(scriptPath, script);
    proc = spawn(ZEL_BIN, [], {
      env: { ...home.env, DISPLAY: x.display, ZEL_SMOKE_SCRIPT: scriptPath, ZEL_SMOKE_CONSOLE: "1", GST_AUDIO_SINK: "fakesink" },
      // The save dialogs offer this folder; the test keeps the names they offer.
      cwd: home.dir,
      stdio: ["ignore", "pipe", "pipe"],
    });
    let stdout = "";
    let stderr = "";
    proc.stdout.on("data", (d) => (stdout += d));
    proc.stderr.on("data", (d) => (stderr += d));
    const ended = new Promise((resolve) => proc.once("exit", resolve));
    const srt = path.join(home.dir, "Hearing day 2.srt");
    let aborted = false;
    const closed = ended.then((code) => {
      aborted = ENGINE_TEARDOWN.test(stderr) && !stdout.includes("smoke-result ");
      return Promise.reject(new Error(`the window closed first (${code})\n${stdout}\n${stderr.slice(-6000)}`));
    });
    closed.catch(() => {});
    const step = (p) => Promise.race([p, closed]);
    try {
      // A real click on the play button where the window's script says it is (a script's click is no
      // gesture to the media element); the script asks again (play-at-2, ...) when one missed.
      const clicks = (async () => {
        for (let n = 1; n <= 6; n++) {
          let m = null;
          while (!(m = (stdout + stderr).match(new RegExp(`smoke-mark play-at-${n} (\\d+) (\\d+)`)))) {
            if (proc.exitCode !== null || proc.signalCode !== null) return;
            await new Promise((r) => setTimeout(r, 50));
          }
          clickInWindow(x.display, m[1], m[2]);
        }
      })();
      void step(clicks).catch(() => {}); // ends with the window when no more clicks are asked for
      await step(answerSaveDialog(x.display, null, { timeoutMs: 150000 }));
    } catch (e) {
      if (aborted) return { aborted: true };
      throw e;
    }
    const timer = setTimeout(() => proc.kill("SIGKILL"), 150000);
    await ended;
    clearTimeout(timer);
    const line = stdout.split("\n").find((l) => l.startsWith("smoke-result "));
    if (!line && ENGINE_TEARDOWN.test(stderr)) return { aborted: true };
    assert.ok(line, `no smoke result (subtitles written: ${fs.existsSync(srt)})\n${stdout}\n${stderr.slice(-3000)}`);
    const r = JSON.parse(line.slice("smoke-result ".length));
    assert.equal(r.error, null, `${line}\n${stderr.slice(-3000)}`);
    assert.ok(r.played > 0.3, line);
    assert.equal(r.pausedBySave, true, line);
    assert.deepEqual(r.saved, ["Good", "evening", "counsel", "Thank", "you"]);
    assert.ok(fs.existsSync(srt), "subtitles at the offered place");
    assert.equal(
      fs.readFileSync(srt, "utf8"),
      "1\n00:00:00,100 --> 00:00:01,600\nJudge: Good evening counsel\n\n2\n00:00:02,000 --> 00:00:02,600\nCounsel: Thank you\n",
    );
    return { aborted: false };
  } finally {
    await stopProcess(proc);
    await stopProcess(x.proc);
    home.remove();
  }
}

test("desktop window: open, play, edit, save and export a transcript", async (t) => {
  for (let attempt = 1; attempt <= 3; attempt++) {
    const { aborted } = await proofreadInWindow();
    if (!aborted) return;
    t.diagnostic(`attempt ${attempt}: the sanitizer build's window aborted in the web engine's teardown`);
  }
  assert.fail("the window aborted in the web engine's teardown three times");
});
