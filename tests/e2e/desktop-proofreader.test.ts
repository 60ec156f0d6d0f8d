// The proofreader in the desktop window under Xvfb (WebKitGTK, sound to a null sink): a recording brought
// in through intake opens, plays, takes an edit that is saved, and exports subtitles through the native
// save dialog, answered here as a user would.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawn, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { ZEL_BIN, freshHome, startXvfb, answerSaveDialog, stopProcess } = require("./harness.js");

const WORDS = [
  { word: "Good", start: 0.1, end: 0.5, speaker: "Judge", tokenOrigin: "whisperx" },
  { word: "morning", start: 0.5, end: 1.0, speaker: "Judge", tokenOrigin: "whisperx" },
  { word: "counsel", start: 1.0, end: 1.6, speaker: "Judge", tokenOrigin: "whisperx" },
  { word: "Thank", start: 2.0, end: 2.3, speaker: "Counsel", tokenOrigin: "whisperx" },
  { word: "you", start: 2.3, end: 2.6, speaker: "Counsel", tokenOrigin: "whisperx" },
];

test("desktop window: open, play, edit, save and export a transcript", async () => {
  const home = freshHome("zel-desktop-proof-");
  const x = await startXvfb();
  let proc = null;
  try {
    const wav = path.join(home.dir, "Hearing day 2.wav");
    const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-ar", "16000", wav]);
    assert.equal(made.status, 0, String(made.stderr));
    const script = `const WAV = ${JSON.stringify(wav)};\nconst WORDS = ${JSON.stringify(WORDS)};\n` +
      fs.readFileSync(path.join(__dirname, "desktop-proofreader.js"), "utf8");
    const scriptPath = path.join(home.dir, "proofreader-smoke.js");
    fs.writeFileSync(scriptPath, script);
    proc = spawn(ZEL_BIN, [], {
      env: { ...home.env, DISPLAY: x.display, ZEL_SMOKE_SCRIPT: scriptPath, GST_AUDIO_SINK: "fakesink" },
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
    const where = path.join(home.dir, "play-button.txt");
    const closed = ended.then((code) => Promise.reject(new Error(`the window closed first (${code})\n${stdout}\n${stderr.slice(-6000)}`)));
    closed.catch(() => {});
    await Promise.race([answerSaveDialog(x.display, null, { timeoutMs: 150000 }), closed]);
    // A real click on the play button, as the media element plays only on a user's gesture.
    for (let i = 0; i < 200 && !fs.existsSync(where); i++) await new Promise((r) => setTimeout(r, 50));
    const [px, py] = fs.readFileSync(where, "utf8").trim().split(" ");
    const env = { ...process.env, DISPLAY: x.display };
    const main = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^ZEL-II$"], { env, encoding: "utf8" }).stdout.trim().split("\n")[0];
    assert.ok(main, "the main window is on the display");
    spawnSync("xdotool", ["mousemove", "--window", main, px, py, "click", "1"], { env });
    await Promise.race([answerSaveDialog(x.display, null, { timeoutMs: 150000 }), closed]);
    const timer = setTimeout(() => proc.kill("SIGKILL"), 150000);
    await ended;
    clearTimeout(timer);
    const line = stdout.split("\n").find((l) => l.startsWith("smoke-result "));
    assert.ok(line, `no smoke result (subtitles written: ${fs.existsSync(srt)})\n${stdout}\n${stderr.slice(-3000)}`);
    const r = JSON.parse(line.slice("smoke-result ".length));
    assert.equal(r.error, null, `${line}\n${stderr.slice(-3000)}`);
    assert.ok(r.played > 0.3, line);
    assert.equal(r.pausedBySave, true, line);
    assert.deepEqual(r.saved, ["Good", "evening", "counsel", "Thank", "you"]);
    const found = spawnSync("find", [home.dir, "/root", "-maxdepth", "3", "-name", "*.srt", "-newer", scriptPath], { encoding: "utf8" }).stdout;
    assert.ok(fs.existsSync(srt), `subtitles not at the chosen place; found: ${found}`);
    assert.equal(
      fs.readFileSync(srt, "utf8"),
      "1\n00:00:00,100 --> 00:00:01,600\nJudge: Good evening counsel\n\n2\n00:00:02,000 --> 00:00:02,600\nCounsel: Thank you\n",
    );
  } finally {
    await stopProcess(proc);
    await stopProcess(x.proc);
    home.remove();
  }
});
