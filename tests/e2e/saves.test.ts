// Saves that run at once through the browser host: eight writers on one transcript, six of them
// sending lists of 10,000 words, for a while (ZEL_CONCURRENT_SAVE_SECONDS, 12 by default). None may
// fail for the others' sake, the last save is the one kept, and the file stays whole.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const path = require("node:path");
const { ZEL_BIN, freshHome, startBrowserHost, stopProcess } = require("./harness.js");

const SECONDS = Number(process.env.ZEL_CONCURRENT_SAVE_SECONDS || 12);

test("eight writers at once: every save succeeds and the last one is kept", { timeout: (SECONDS + 120) * 1000 }, async () => {
  const home = freshHome();
  let host = null;
  try {
    const invoke = (...args) => spawnSync(ZEL_BIN, ["--invoke", ...args], { env: home.env, cwd: home.dir, encoding: "utf8" });
    assert.equal(invoke("get_all_transcripts").status, 0); // makes the table
    const db = path.join(home.env.APPDATA, "ZelII", "zel.db");
    const seeded = spawnSync("sqlite3", [db, "INSERT INTO simple_transcripts (id, filename, status, created_at) VALUES ('t', 'a.wav', 'COMPLETED', '2025-01-01')"], { encoding: "utf8" });
    assert.equal(seeded.status, 0, seeded.stderr);
    host = await startBrowserHost(home, { cwd: home.dir });
    const call = async (name, args) => {
      const res = await fetch(`${host.origin}/ipc/${name}`, {
        method: "POST", body: JSON.stringify(args), headers: { "X-Zel-Token": host.token },
      });
      return res.json();
    };

    const words = Array.from({ length: 10000 }, (_, i) => ({ word: `w${i}`, start: i + 0.5, end: i + 0.9, speaker: `SPEAKER_0${i % 3}` }));
    const saves = [];
    const failures = [];
    const stopAt = performance.now() + SECONDS * 1000;
    const writer = async (w) => {
      for (let round = 0; performance.now() < stopAt; round++) {
        const marker = `[{"writer":${w},"round":${round}}`;
        const rest = w < 6 ? "," + JSON.stringify(words).slice(1) : "]";
        const start = performance.now();
        const r = await call("update_transcript_data", { id: "t", fullText: marker, rawJson: marker + rest, renderedText: null });
        const end = performance.now();
        if (r.ok) saves.push({ marker, start, end });
        else failures.push(r.error);
      }
    };
    await Promise.all(Array.from({ length: 8 }, (_, w) => writer(w)));

    assert.deepEqual(failures, []);
    const stored = await call("get_transcript", { id: "t" });
    assert.equal(stored.ok, true, JSON.stringify(stored).slice(0, 200));
    const kept = saves.find((s) => stored.body.rawJson.startsWith(s.marker));
    assert.ok(kept, stored.body.rawJson.slice(0, 60));
    assert.equal(stored.body.fullText, kept.marker);
    // No save began after the kept one had ended: a later save would have replaced it.
    const later = saves.filter((s) => s.start > kept.end);
    assert.deepEqual(later.map((s) => s.marker), [], `began after ${kept.marker} ended`);
    assert.ok(saves.length >= 16, `only ${saves.length} saves`);
    await stopProcess(host.proc);
    host = null;
    const check = spawnSync("sqlite3", [db, "PRAGMA integrity_check"], { encoding: "utf8" });
    assert.equal(check.stdout.trim(), "ok", check.stderr);
  } finally {
    await stopProcess(host && host.proc);
    home.remove();
  }
});
