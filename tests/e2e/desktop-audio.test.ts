// Playback in the desktop window under Xvfb (WebKitGTK with GStreamer, sound to a null sink): an MP3 and
// the four-channel recorder file play from the loopback file server, the meter hears them, and a seek to
// 50 minutes in a one-hour recorder file resumes playback there.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const path = require("node:path");
const { freshHome, runWindowScript } = require("./harness.js");

test("desktop window plays recordings from the loopback server", () => {
  const home = freshHome("zel-desktop-audio-");
  try {
    const dir = path.join(home.dir, "rec");
    const made = spawnSync("bash", [path.resolve(__dirname, "../fixtures/playback_fixtures.sh"), dir], { encoding: "utf8" });
    assert.equal(made.status, 0, made.stderr);
    // A recorder-type file, so that intake starts no peaks job on an hour of audio while the window runs.
    const hour = path.join(dir, "hour.trm");
    const long = spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=16000:duration=3600", "-ac", "1", "-c:a", "aac", "-b:a", "24k", "-f", "adts", hour]);
    assert.equal(long.status, 0);
    const files = [
      { path: path.join(dir, "tone.mp3") },
      { path: path.join(dir, "rec.trm") },
      { path: hour, seekTo: 3000 },
    ];
    const { line, reply, tail } = runWindowScript(home, "desktop-audio.js", { FILES: files });
    assert.ok(line, `no smoke result (${tail})`);
    const results = reply && reply.results;
    assert.ok(Array.isArray(results), `the window's script failed: ${line}\n${tail}`);
    for (const r of results) {
      assert.equal(r.error, null, JSON.stringify(r));
      assert.ok(r.started && r.advanced > 0.5, `plays: ${JSON.stringify(r)}`);
      assert.ok(r.level > 0.05, `the meter hears it: ${JSON.stringify(r)}`);
    }
    const seek = results[2];
    assert.ok(seek.after > 3000.2, `resumes after the seek: ${JSON.stringify(seek)}`);
  } finally {
    home.remove();
  }
});
