// Typing in a paragraph editor of the proofreader inside the desktop window under Xvfb (WebKitGTK):
// the word typed key by key and committed by the blur is saved whole and shown as saved.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { ZEL_BIN, freshHome } = require("./harness.js");

const WORDS = [
  { word: "Good", start: 0.1, end: 0.5, speaker: "Judge", tokenOrigin: "whisperx" },
  { word: "morning", start: 0.5, end: 1.0, speaker: "Judge", tokenOrigin: "whisperx" },
  { word: "counsel", start: 1.0, end: 1.6, speaker: "Judge", tokenOrigin: "whisperx" },
  { word: "Thank", start: 2.0, end: 2.3, speaker: "Counsel", tokenOrigin: "whisperx" },
  { word: "you", start: 2.3, end: 2.6, speaker: "Counsel", tokenOrigin: "whisperx" },
];

test("desktop window: a word typed key by key and blurred at once is saved whole", () => {
  const home = freshHome("zel-desktop-editor-");
  try {
    const wav = path.join(home.dir, "Court day 1.wav");
    const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-ar", "16000", wav]);
    assert.equal(made.status, 0, String(made.stderr));
    const script = `const WAV = ${JSON.stringify(wav)};\nconst WORDS = ${JSON.stringify(WORDS)};\n` +
      fs.readFileSync(path.join(__dirname, "desktop-editor.js"), "utf8");
    const scriptPath = path.join(home.dir, "editor-smoke.js");
    fs.writeFileSync(scriptPath, script);
    const run = spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1280x900x24", ZEL_BIN], {
      env: { ...home.env, ZEL_SMOKE_SCRIPT: scriptPath, GST_AUDIO_SINK: "fakesink" },
      encoding: "utf8",
      timeout: 120000,
    });
    const line = (run.stdout || "").split("\n").find((l) => l.startsWith("smoke-result "));
    assert.ok(line, `no smoke result (status ${run.status})\n${(run.stderr || "").slice(-3000)}`);
    const r = JSON.parse(line.slice("smoke-result ".length));
    assert.ok(r && Array.isArray(r.stored), `the window's script failed: ${line}\n${(run.stderr || "").slice(-3000)}`);
    assert.match(r.agent, /WebKit/);
    assert.deepEqual(r.stored, ["Good", "morning", "counsel", "please!", "Thank", "you"]);
    assert.equal(r.shown, "Good morning counsel please!");
  } finally {
    home.remove();
  }
});
