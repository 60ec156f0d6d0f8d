// A long call the page posts to the desktop window in parts (WebKitGTK under Xvfb): stored exactly as
// one whole message would be; malformed parts and parts of a message without the page key run nothing.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const path = require("node:path");
const { freshHome, runWindowScript } = require("./harness.js");

test("desktop window: a word save posted in parts is stored exactly; parts without the key run nothing", () => {
  const home = freshHome("zel-desktop-parts-");
  try {
    const wav = path.join(home.dir, "Court day 1.wav");
    const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ar", "16000", wav]);
    assert.equal(made.status, 0, String(made.stderr));
    const { line, reply: r, tail } = runWindowScript(home, "desktop-parts.js", { WAV: wav });
    assert.ok(line, `no smoke result (${tail})`);
    assert.ok(r && typeof r.same === "boolean", `the window's script failed: ${line}\n${tail}`);
    assert.ok(r.parts > 2, `only ${r.parts} parts`);
    assert.equal(r.same, true, `stored ${r.storedLength} characters`);
    assert.equal(r.reply, "null");
    assert.equal(r.withoutKey, "calls are accepted from the program's own page only");
    assert.match(r.malformed, /a part of a call that is not one/);
    assert.notEqual(r.status, "ERROR");
  } finally {
    home.remove();
  }
});
