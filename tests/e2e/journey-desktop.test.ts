// The whole journey in the desktop window under Xvfb with the real core (WebKitGTK, sound through
// GStreamer to a null sink): a four-channel recorder file dragged onto an empty library is transcribed
// (prediction fake) to Completed, opened, played, proofread, saved and exported through the GTK file
// chooser; its package dragged onto a second window with an empty data folder holds the same words,
// speakers, channels and review state.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const {
  freshHome, stopProcess, startPredictionFake, startXvfb, startDesktopWindow, dragFilesOntoWindow, clickInWindow,
} = require("./harness.js");
const { ANSWERER, dialogEnv, writeRecorderFixture, docxText, essentials } = require("./journey-common.js");

const NAMES = ["Judge", "Witness", "Counsel", "Clerk"];

// The second window's page side: waits for the dropped package's transcript and answers its record.
const OPEN_SCRIPT = `
const post = async (cmd, args = {}) => JSON.parse(await window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key })));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
for (let i = 0; i < 600 && !document.querySelector('[data-app-frame] [data-screen="Transcripts"]'); i++) await wait(100);
const empty = (await post("get_all_transcripts")).length === 0;
console.log("smoke-mark ready");
for (let i = 0; i < 1200; i++) {
  const all = await post("get_all_transcripts");
  if (all.length === 1) {
    const rec = await post("get_transcript", { id: all[0].id });
    if (rec.rawJson && JSON.parse(rec.rawJson).length >= WORDS && rec.channelPeaksJson) return { empty, record: rec };
  }
  await wait(100);
}
return { empty, error: "the package opened no complete transcript" };
`;

test("the journey in the desktop window", { skip: !fs.existsSync(ANSWERER) && "no dialog answerer beside the program" }, async (t) => {
  const began = Date.now();
  const homes = [freshHome("zel-journey-desk-a-"), freshHome("zel-journey-desk-b-")];
  const x = await startXvfb();
  const fake = await startPredictionFake();
  try {
    const exportsDir = path.join(homes[0].dir, "exports");
    fs.mkdirSync(exportsDir);
    const trm = writeRecorderFixture(path.join(homes[0].dir, "court day.trm"));
    const env = { ...dialogEnv(x.display, exportsDir), ZEL_REPLICATE_BASE_URL: fake.baseUrl, GST_AUDIO_SINK: "fakesink" };
    const script = `const NAMES = ${JSON.stringify(NAMES)};\n` + fs.readFileSync(path.join(__dirname, "window-play.js"), "utf8") +
      fs.readFileSync(path.join(__dirname, "journey-desktop.js"), "utf8");
    const win = startDesktopWindow(homes[0], x.display, script, { env, timeoutMs: 420000 });
    let said = "";
    win.proc.stdout.on("data", (d) => { said += d; });
    win.proc.stderr.on("data", (d) => { said += d; });
    await win.mark("ready");
    assert.equal(await dragFilesOntoWindow(x.display, "ZEL-II", [trm]), "dropped");
    // A real click on the play button where the window's script says it is (a script's click is no
    // gesture to the media element).
    // The script asks again (play-at-2, ...) when a click missed the button.
    const clicks = (async () => {
      for (let n = 1; n <= 6; n++) {
        await win.mark(`play-at-${n}`);
        const [, px, py] = said.match(new RegExp(`smoke-mark play-at-${n} (\\d+) (\\d+)`));
        clickInWindow(x.display, px, py);
      }
    })();
    clicks.catch(() => {}); // ends with the window when no more clicks are asked for
    const run = await win.done;
    const r = run.result;
    t.diagnostic(`window times (ms from the script's start): ${JSON.stringify(r && r.times)}; window done at ${Date.now() - began} ms`);
    assert.ok(r && !r.error, `the window's script failed: ${JSON.stringify(r)}\n${run.stderr.slice(-3000)}`);
    assert.equal(r.badges[r.badges.length - 1], "Ready", r.badges.join(" > "));
    assert.ok(r.badges.length >= 2, `the row showed its phases: ${r.badges.join(" > ")}`);
    const rec = r.record;
    assert.equal(rec.status, "COMPLETED");
    const stored = JSON.parse(rec.rawJson);
    assert.equal(stored[0].word, "Greetings");
    assert.equal(stored[0].speaker, "CLERK");
    assert.equal(stored[0].tokenOrigin, "user");
    assert.deepEqual(JSON.parse(rec.channelConfig).map((c) => c.label), NAMES);
    assert.ok(r.played.level > 0.02 && r.played.time > 0.5, JSON.stringify(r.played));

    // What the file chooser saved.
    const files = fs.readdirSync(exportsDir);
    const one = (ext) => {
      const f = files.find((n) => n.endsWith(`.${ext}`));
      assert.ok(f, `no .${ext} among ${files.join(", ")}`);
      return path.join(exportsDir, f);
    };
    const txt = fs.readFileSync(one("txt"), "utf8");
    assert.match(txt, /^CLERK: Greetings/);
    assert.match(fs.readFileSync(one("srt"), "utf8"), /^1\n00:00:00,\d{3} --> 00:00:\d\d,\d{3}\nCLERK: Greetings/);
    const vtt = fs.readFileSync(one("vtt"), "utf8");
    assert.equal(vtt.split("\n")[0], "WEBVTT");
    assert.match(vtt, /CLERK: Greetings/);
    const docx = docxText(one("docx"), homes[0].dir);
    docx.catch(() => {}); // awaited below
    const zel = one("zel");
    assert.ok(r.alerts.includes(`Saved portable .zel package:\n${zel}`), r.alerts.join(" | "));

    // The package dropped on a second window with an empty data folder.
    const other = startDesktopWindow(homes[1], x.display, `const WORDS = ${stored.length};\n${OPEN_SCRIPT}`, { env, timeoutMs: 240000 });
    await other.mark("ready");
    assert.equal(await dragFilesOntoWindow(x.display, "ZEL-II", [zel]), "dropped");
    const opened = await other.done;
    t.diagnostic(`second window done at ${Date.now() - began} ms`);
    const o = opened.result;
    assert.ok(o && !o.error && o.empty, `the second window's script failed: ${JSON.stringify(o)}\n${opened.stderr.slice(-3000)}`);
    assert.deepEqual(essentials(o.record), essentials(rec));
    assert.equal(essentials(rec).channelCount, 4);
    assert.equal((await docx).trim(), txt.trim());
  } finally {
    await stopProcess(fake && fake.proc);
    await stopProcess(x.proc);
    for (const h of homes) h.remove();
  }
});
