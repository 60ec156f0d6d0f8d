// A run that the program's end cut short: at the next start of a window or browser host that is alone
// on the data folder the transcript is failed with a text that says so, the run's whole-recording
// renders go and what the finished steps stored stays; a one-shot call and a second host leave it.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { ZEL_BIN, freshHome, startBrowserHost, stopProcess } = require("./harness.js");

test("a transcript left mid-run is an error after the next start, with its scratch files gone", async () => {
  const home = freshHome("zel-cut-short-");
  const hosts = [];
  try {
    const invoke = (...args) => spawnSync(ZEL_BIN, ["--invoke", ...args], { env: home.env, cwd: home.dir, encoding: "utf8" });
    assert.equal(invoke("get_all_transcripts").status, 0);  // makes the table
    const data = path.join(home.env.APPDATA, "ZelII");
    const sql = (text) => {
      const r = spawnSync("sqlite3", [path.join(data, "zel.db"), text], { encoding: "utf8" });
      assert.equal(r.status, 0, r.stderr);
      return r.stdout.trim();
    };
    const leave = (id, status) => sql(`INSERT OR REPLACE INTO simple_transcripts (id, filename, status, created_at, raw_json, full_text)
      VALUES ('${id}', '${id}.trm', '${status}', '2026-03-02', '[{"word":"rise","start":0,"end":1}]', 'rise')`);
    leave("cut", "multi-trm-channel-chunker");
    leave("done", "COMPLETED");
    const split = path.join(data, "cut", "trm_split", "cut_00112233aabbccdd");
    fs.mkdirSync(split, { recursive: true });
    const renders = ["ch1_raw.wav", "ch2_raw.wav", "all_mix_raw.wav"].map((f) => path.join(split, f));
    const encoded = path.join(split, "ch1.mp3");
    for (const f of [...renders, encoded]) fs.writeFileSync(f, "audio");
    const row = (id) => JSON.parse(invoke("get_transcript", JSON.stringify({ id })).stdout);

    // A one-shot call never takes a run for dead.
    assert.equal(row("cut").status, "multi-trm-channel-chunker");
    assert.ok(renders.every((f) => fs.existsSync(f)));

    hosts.push(await startBrowserHost(home));
    const cut = row("cut");
    assert.equal(cut.status, "ERROR");
    assert.equal(cut.errorMessage, "Processing stopped when the program closed; run it again");
    assert.equal(cut.rawJson, '[{"word":"rise","start":0,"end":1}]');
    assert.deepEqual(renders.filter((f) => fs.existsSync(f)), []);
    assert.ok(fs.existsSync(encoded));
    assert.equal(row("done").status, "COMPLETED");

    // A second host beside the first cannot know whether the first is running a recipe: it leaves it.
    sql("UPDATE simple_transcripts SET status = 'whisperx-transcription-chunked' WHERE id = 'cut'");
    hosts.push(await startBrowserHost(home));
    assert.equal(row("cut").status, "whisperx-transcription-chunked");
  } finally {
    for (const h of hosts) await stopProcess(h.proc);
    home.remove();
  }
});
