// Makes the README's pictures: the library, the proofreader with its waveforms and mixer, the recipes
// page and the settings, in headless Chromium at a fixed size against the browser host. The hearings
// are speech (espeak-ng) on the four channels of recorder files; the one the proofreader shows goes
// through the program's own transcription against the prediction service's loopback fake, which answers
// with the words and times as spoken.
// `node screenshots.js [OUT_DIR]` writes OUT_DIR/*.png and OUT_DIR/manifest.json (name, size, SHA-256).
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const {
  freshHome, startBrowserHost, stopProcess, startPredictionFake, launchChromium, openShell, callFromPage, dropFilesOnPage,
} = require("./harness.js");
const { makeHearing } = require("./hearing.js");

const SIZE = { width: 1280, height: 800 };
const SHOTS = ["library", "proofreader", "recipes", "settings"];
const CHANNELS = ["Judge", "Prosecution", "Defence", "Witness"];

// [channel, line] as spoken: 0 judge, 1 prosecution, 2 defence, 3 witness.
const HEARINGS = {
  "State v Harper 2026-03-02 courtroom 4.trm": [
    [0, "Good morning. We are on the record in State versus Daniel Harper, case number twenty four C R one zero eight zero."],
    [1, "Good morning, Your Honor. Rebecca Lane for the State."],
    [2, "Michael Torres for the defendant, who is present in court."],
    [0, "Thank you both. Ms. Lane, you may call your first witness."],
    [1, "The State calls Officer Janet Brooks."],
    [3, "I do."],
    [1, "Officer Brooks, where were you on the evening of March second?"],
    [3, "I was on patrol on Fifth Street, near the train station."],
    [1, "What did you see at about nine o'clock?"],
    [3, "A grey sedan ran the red light at the corner of Fifth and Main."],
    [2, "Objection, Your Honor. Foundation."],
    [0, "Overruled. The witness may answer."],
    [3, "I was stopped at that light. I saw it clearly."],
  ],
  "Motion to suppress 2026-02-17.trm": [
    [0, "We are here on the defence motion to suppress. Mr. Torres."],
    [2, "Thank you, Your Honor. The search of the vehicle was made without a warrant."],
    [1, "The officer had probable cause, Your Honor."],
    [0, "I will hear the witness first."],
  ],
  "Sentencing day 2 2026-01-29.trm": [
    [0, "Please be seated. We are on the record for sentencing."],
    [1, "The State asks for the term in the plea agreement."],
    [2, "The defence has nothing further, Your Honor."],
    [0, "The court accepts the agreement."],
  ],
};
const [SHOWN, ...KEPT] = Object.keys(HEARINGS);

async function call(page, cmd, args) {
  const r = await callFromPage(page, cmd, args);
  if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r)}`);
  return r.body;
}

// The two earlier hearings, finished before this session: their words as spoken, stored as a
// finished transcription stores them.
async function keepEarlierHearings(page, dir, made) {
  for (const name of KEPT) {
    const file = path.join(dir, name);
    const { words } = made[name];
    const id = await call(page, "process_audio_files", {
      request: { files: [file], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: false },
    });
    const list = words.map((w) => ({ word: w.word, start: w.start, end: w.end, speaker: CHANNELS[Number(w.speaker.slice(-1))], tokenOrigin: "whisperx" }));
    const text = list.map((w) => w.word).join(" ");
    await call(page, "update_transcript_data", { id, fullText: text, rawJson: JSON.stringify(list), renderedText: text });
    await call(page, "update_transcript_word_counts", { id, initial: list.length, finalCount: list.length });
    await call(page, "update_transcript_status", { id, status: "COMPLETED" });
  }
}

// The hearing the proofreader shows, dropped on the library and transcribed there.
async function transcribe(page, dir) {
  const file = path.join(dir, SHOWN);
  await dropFilesOnPage(page, [{ name: SHOWN, path: file }]);
  const dialog = page.getByRole("dialog", { name: "How would you like to process?" });
  await dialog.getByRole("button", { name: /^Transcribe/ }).click();
  const row = page.locator("[data-transcript-row]").filter({ hasText: SHOWN }).first();
  await row.waitFor({ timeout: 60000 });
  const id = await row.getAttribute("data-transcript-row");
  await row.locator("[data-status-badge]").filter({ hasText: /^(Ready|Error)$/ }).waitFor({ timeout: 300000 });
  const rec = await call(page, "get_transcript", { id });
  if (rec.status !== "COMPLETED") throw new Error(`the transcription ended ${rec.status}: ${rec.errorMessage}`);
  return id;
}

// Every transcript's peaks are in, so no row or waveform shows work in progress.
async function peaksDone(page) {
  for (const t of await call(page, "get_all_transcripts")) {
    for (let i = 0; i < 600; i++) {
      const p = await callFromPage(page, "get_waveform_peaks", { transcriptId: t.id });
      if (p.ok && p.body && Array.isArray(p.body.min) && p.body.min.length > 0) break;
      await page.waitForTimeout(100);
    }
  }
}

// Waits until the page has stopped changing: two frames apart with the same pixels.
async function settled(page) {
  let last = null;
  for (let i = 0; i < 50; i++) {
    const shot = await page.screenshot();
    if (last && shot.equals(last)) return shot;
    last = shot;
    await page.waitForTimeout(300);
  }
  return last;
}

async function makeScreenshots(outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const home = freshHome("zel-shots-");
  let host, context, fake;
  try {
    const made = {};
    for (const [name, lines] of Object.entries(HEARINGS)) made[name] = makeHearing(path.join(home.dir, name), lines);
    fake = await startPredictionFake(["--whisperx-by-name", JSON.stringify({ "": made[SHOWN].whisperx })]);
    if (!fake) throw new Error("no prediction fake beside the program");
    host = await startBrowserHost(home, { env: { ZEL_REPLICATE_BASE_URL: fake.baseUrl } });
    context = await launchChromium(home, ["--force-device-scale-factor=1", "--hide-scrollbars", "--font-render-hinting=none"]);
    const page = await openShell(context, host);
    await page.setViewportSize(SIZE);
    await page.emulateMedia({ reducedMotion: "reduce" });
    const settings = await call(page, "get_user_settings");
    await call(page, "update_user_settings", { settings: { ...settings, replicateToken: "r8_screenshots" } });
    await keepEarlierHearings(page, home.dir, made);
    await page.goto(`${host.origin}${host.base}/transcripts`);
    await page.locator("[data-app-frame]").waitFor({ timeout: 20000 });
    const id = await transcribe(page, home.dir);
    await peaksDone(page);
    const shots = {};
    const take = async (name, route, ready) => {
      await page.goto(`${host.origin}${host.base}${route}`);
      await page.locator("[data-app-frame]").waitFor({ timeout: 20000 });
      await ready();
      await page.mouse.move(0, SIZE.height - 1);
      // No caret or focus ring in the picture.
      await page.evaluate(() => document.activeElement && document.activeElement.blur && document.activeElement.blur());
      shots[name] = await settled(page);
    };
    await take("library", "/transcripts", () => page.locator("[data-transcript-row]").nth(2).waitFor());
    await take("proofreader", `/transcripts/${encodeURIComponent(id)}`, async () => {
      await page.locator("[data-speaker-chip]").first().waitFor({ timeout: 60000 });
      await page.locator("[data-waveform='composite']").first().waitFor();
      // The channels get names, as a user does on first opening.
      const naming = page.getByRole("dialog", { name: "Name each channel" });
      await naming.waitFor({ timeout: 30000 });
      for (let i = 0; i < CHANNELS.length; i++) await naming.locator("input").nth(i).fill(CHANNELS[i]);
      await naming.getByRole("button", { name: "Continue proofreading" }).click();
      await naming.waitFor({ state: "detached" });
      const mixer = page.locator("[data-mixer-toggle]");
      if ((await mixer.getAttribute("aria-expanded")) !== "true") await mixer.click();
      await page.locator("[data-level-meter]").first().waitFor();
      // The matter analysis of a first opening has ended: its busy mark is gone.
      await page.locator('button[aria-label="Matter"] svg').waitFor({ state: "detached", timeout: 120000 });
    });
    await take("recipes", "/recipes", () => page.locator('[data-screen]').first().waitFor());
    await take("settings", "/settings/transcripts", () => page.locator('[data-screen]').first().waitFor());
    const manifest = {};
    for (const name of SHOTS) {
      const file = `${name}.png`;
      fs.writeFileSync(path.join(outDir, file), shots[name]);
      manifest[file] = { width: SIZE.width, height: SIZE.height, sha256: crypto.createHash("sha256").update(shots[name]).digest("hex") };
    }
    fs.writeFileSync(path.join(outDir, "manifest.json"), JSON.stringify(manifest, null, 2) + "\n");
    return manifest;
  } finally {
    if (context) await context.close();
    await stopProcess(host && host.proc);
    await stopProcess(fake && fake.proc);
    home.remove();
  }
}

module.exports = { makeScreenshots, SHOTS, SIZE };

if (require.main === module) {
  const out = path.resolve(process.argv[2] || path.join(__dirname, "../../docs/screenshots"));
  makeScreenshots(out).then(
    (m) => console.log(`wrote ${Object.keys(m).length} pictures and manifest.json to ${out}`),
    (e) => { console.error(e); process.exit(1); },
  );
}
