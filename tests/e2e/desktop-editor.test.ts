// Typing in a paragraph editor of the proofreader inside the desktop window under Xvfb (WebKitGTK):
// the word typed key by key and committed by the blur is saved whole and shown as saved.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const path = require("node:path");
const { freshHome, runWindowScript } = require("./harness.js");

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
    const { line, reply: r, tail } = runWindowScript(home, "desktop-editor.js", { WAV: wav, WORDS });
    assert.ok(line, `no smoke result (${tail})`);
    assert.ok(r && Array.isArray(r.stored), `the window's script failed: ${line}\n${tail}`);
    assert.match(r.agent, /WebKit/);
    assert.deepEqual(r.stored, ["Good", "morning", "counsel", "please!", "Thank", "you"]);
    assert.equal(r.shown, "Good morning counsel please!");
  } finally {
    home.remove();
  }
});
