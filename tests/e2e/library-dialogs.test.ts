// Every dialog of the library, intake and settings screens in headless Chromium against the browser
// host with the real core: the process-choice dialog in each of its forms, the drop overlay, the
// readiness wait for a plain and a recorder file, the Q&A dialog, the About dialog and the Clear DB
// confirmation, each checked against its exact texts in the order shown.
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const {
  freshHome, startBrowserHost, stopProcess, startPredictionFake, launchChromium, openShell, callFromPage, dropFilesOnPage, until,
} = require("./harness.js");

const ffmpeg = (args) => execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", ...args]);

// Each text in `texts` appears in `shown`, each after the one before.
function inOrder(shown, texts) {
  let at = 0;
  for (const t of texts) {
    const i = shown.indexOf(t, at);
    assert.ok(i >= 0, `missing (or out of order) ${JSON.stringify(t)} in:\n${shown}`);
    at = i + t.length;
  }
}


const CHOICE_TITLE = "How would you like to process?";
const COPY = [
  "Keep a copy in the Zel library folder",
  "Copies the primary file into Application Support so playback survives if the original moves or is deleted (uses more disk space).",
];
const STANDARD_LEAD =
  "Transcription uses the standard pipeline (activity scan, WhisperX, word-level timings). Optional channel boosts apply before processing when you expand the section below.";
const STANDARD_HINT =
  "Standard pipeline: normalize channels when needed → WhisperX → word-level timings. Fine-tune in the proofreader after import.";
const BOOST_TOGGLE = "Optional: channel volume boost (pre-mix before transcription)";
const LISTEN = ["Listen only", "Import and play the audio without transcription (audio player mode)"];

test.describe("library dialogs", () => {
  let home, host, fake, context, page, rec;
  const files = {};
  test.before(async () => {
    home = freshHome("zel-library-dialogs-");
    fake = await startPredictionFake();
    host = await startBrowserHost(home, { env: fake ? { ZEL_REPLICATE_BASE_URL: fake.baseUrl } : {} });
    context = await launchChromium(home);
    page = await openShell(context, host);
    rec = path.join(home.dir, "recordings");
    fs.mkdirSync(rec);
    files.mp3 = path.join(rec, "hearing.mp3");
    ffmpeg(["-f", "lavfi", "-i", "sine=f=440:r=16000:d=2", "-c:a", "libmp3lame", "-b:a", "64k", files.mp3]);
    files.srt = path.join(rec, "hearing.srt");
    fs.writeFileSync(files.srt, "1\n00:00:00,000 --> 00:00:01,500\nThe court is now in session.\n");
    files.trm = path.join(rec, "court day.trm");
    ffmpeg(["-f", "lavfi", "-i", "sine=f=440:r=16000:d=2", "-ac", "4", "-channel_layout", "4.0", "-c:a", "aac", "-f", "adts", files.trm]);
    // A recording with its side file (the transcript saved next to it) beside it.
    files.side = path.join(rec, "side.mp3");
    fs.copyFileSync(files.mp3, files.side);
    fs.writeFileSync(path.join(rec, "side.zel.json"), JSON.stringify({ version: 2, audioPath: files.side, words: [], paragraphs: [] }));
  });
  test.after(async () => {
    if (context) await context.close();
    await stopProcess(host && host.proc);
    await stopProcess(fake && fake.proc);
    if (home) home.remove();
  });

  const choiceDialog = () => page.getByRole("dialog", { name: CHOICE_TITLE });
  async function dropAndRead(list) {
    await dropFilesOnPage(page, list.map((p) => ({ name: path.basename(p), path: p })));
    await choiceDialog().waitFor();
    return choiceDialog().innerText();
  }
  async function closeChoice() {
    await choiceDialog().getByRole("button", { name: "Close", exact: true }).click();
    await choiceDialog().waitFor({ state: "detached" });
  }

  test("the process-choice dialog in each of its forms, and the drop overlay", async () => {
    await page.getByText("No transcripts yet").waitFor();
    inOrder(await page.locator("main, body").first().innerText(), [
      "Transcripts", "Manage and process your audio transcripts", "No transcripts yet", "Upload your first audio file to get started",
    ]);

    // Opened by "Upload Files": no paths, so neither subtitles nor a side file apply.
    await page.getByRole("button", { name: "Upload Files" }).click();
    await choiceDialog().waitFor();
    let shown = await choiceDialog().innerText();
    inOrder(shown, [CHOICE_TITLE, "×", STANDARD_LEAD, ...COPY, "Transcribe", STANDARD_HINT, BOOST_TOGGLE, ...LISTEN]);
    for (const absent of ["Joining", "Import with subtitles", "Open with existing transcript"]) assert.ok(!shown.includes(absent), absent);
    await choiceDialog().getByRole("button", { name: BOOST_TOGGLE }).click();
    shown = await choiceDialog().innerText();
    inOrder(shown, [
      "Transcribe", BOOST_TOGGLE, "Boost quiet channels before transcription. Values apply when you click Transcribe above.",
      "Ch 1", "100%", "Ch 2", "100%", "Ch 3", "100%", "Ch 4", "100%", ...LISTEN,
    ]);
    assert.ok(!shown.includes("Reset all to 100%"));
    await choiceDialog().getByRole("slider", { name: "Ch 3" }).fill("0");
    shown = await choiceDialog().innerText();
    inOrder(shown, ["Ch 3", "0%", "Ch 4", "100%", "Reset all to 100%", ...LISTEN]);
    await choiceDialog().getByRole("button", { name: "Reset all to 100%" }).click();
    assert.ok(!(await choiceDialog().innerText()).includes("Reset all to 100%"));
    await closeChoice();

    // A recording with its subtitles: two paths to join, and the subtitle import on offer.
    shown = await dropAndRead([files.mp3, files.srt]);
    inOrder(shown, [
      CHOICE_TITLE, "Joining 2 files into one transcript.", STANDARD_LEAD, ...COPY,
      "Import with subtitles", "Use the SRT/VTT file with the same name – no transcription needed",
      "Transcribe", STANDARD_HINT, BOOST_TOGGLE, ...LISTEN,
    ]);
    await closeChoice();

    // One recorder file, then a recorder file among others.
    shown = await dropAndRead([files.trm]);
    inOrder(shown, [
      CHOICE_TITLE,
      "TRM 4-channel file detected. Will split channels, transcribe combined mix, then enable per-channel control and recheck.",
      ...COPY, "Transcribe",
      "TRM 4-channel: split → transcribe combined mix → per-channel waveform, volume analysis, and recheck.", BOOST_TOGGLE, ...LISTEN,
    ]);
    assert.ok(!shown.includes("Joining"));
    await closeChoice();
    shown = await dropAndRead([files.trm, files.mp3]);
    inOrder(shown, [
      CHOICE_TITLE, "Joining 2 files into one transcript.",
      "TRM detected (4-channel). For per-channel control and best transcriptions, use Standard or Full Context.",
      ...COPY, "Transcribe",
      "Standard pipeline: 4ch split per TRM, join, transcribe combined mix, per-channel controls and recheck.", BOOST_TOGGLE, ...LISTEN,
    ]);
    await closeChoice();

    // A recording with its package beside it: the side file is found after the dialog paints.
    await dropFilesOnPage(page, [{ name: "side.mp3", path: files.side }]);
    await choiceDialog().getByText("Open with existing transcript").waitFor();
    inOrder(await choiceDialog().innerText(), [
      CHOICE_TITLE, STANDARD_LEAD, ...COPY, "Open with existing transcript",
      "A .zel file was found next to this audio (legacy .zel.json also works) - open it and continue editing",
      "Transcribe", STANDARD_HINT, BOOST_TOGGLE, ...LISTEN,
    ]);
    await closeChoice();

    // The overlay while files are dragged over the window, gone when they leave.
    const drag = (type) => page.evaluate((t) => {
      const ev = new Event(t, { bubbles: true, cancelable: true });
      Object.defineProperty(ev, "dataTransfer", { value: { files: [], types: ["Files"] } });
      window.dispatchEvent(ev);
    }, type);
    await drag("dragenter");
    const overlay = page.locator('[data-overlay="drop"]');
    await overlay.waitFor();
    inOrder(await overlay.innerText(), [
      "Drop Audio Files Here", "Release to import TRM, MP3, M4A, or WAV files", "Supported: .trm .mp3 .m4a .wav .srt .vtt",
    ]);
    await drag("dragleave");
    await overlay.waitFor({ state: "detached" });
  });

  const rowOf = (name) => page.locator("[data-transcript-row]").filter({ has: page.getByRole("button", { name, exact: true }) });
  const gate = () => page.getByRole("dialog", { name: "Preparing transcript for proofreading…" });

  test("the readiness wait for a recording without text, and for a recorder file", async () => {
    // Listen-only transcripts have no text, so the wait never ends by itself.
    for (const f of [files.mp3, files.trm]) {
      await dropFilesOnPage(page, [{ name: path.basename(f), path: f }]);
      await choiceDialog().getByRole("button", { name: /^Listen only/ }).click();
      await rowOf(path.basename(f)).waitFor();
    }
    const mp3Id = await rowOf("hearing.mp3").getAttribute("data-transcript-row");
    // The plain recording's peaks are computed on intake; wait for them so its readiness is settled.
    await until("the recording's peaks", async () => {
      const r = await callFromPage(page, "get_waveform_peaks", { transcriptId: mp3Id });
      return r.ok !== false && r.body && Array.isArray(r.body.min) && r.body.min.length > 0;
    });

    await rowOf("hearing.mp3").getByRole("button", { name: "Open", exact: true }).click();
    await gate().waitFor();
    inOrder(await gate().innerText(), [
      "Preparing transcript for proofreading…", "hearing.mp3",
      "We are making sure the base text, waveform, and audio waveform are ready before opening the proofreader.",
      "Transcript text", "Waveform peaks", "Overall readiness", "50%",
      "Activity (this screen)", "“hearing.mp3”: waiting for text and waveform…",
      "Preparing usually finishes automatically. If it stays here, use “Open anyway” — the proofreader can build waveforms on open.",
      "Cancel", "Open anyway",
    ]);
    const plain = await gate().innerText();
    assert.ok(!plain.includes("Retry peaks") && !plain.includes("Per‑channel"), plain);
    await gate().getByRole("button", { name: "Cancel" }).click();
    await gate().waitFor({ state: "detached" });

    // The recorder file's split and peaks finish in the background; the open dialog checks again until
    // they are in, leaving the text as the one missing third.
    await rowOf("court day.trm").getByRole("button", { name: "Open", exact: true }).click();
    await gate().waitFor();
    await gate().locator("[data-readiness-percent]").getByText("67%", { exact: true }).waitFor({ timeout: 90000 });
    const trm = await gate().innerText();
    inOrder(trm, [
      "Preparing transcript for proofreading…", "court day.trm",
      "We are making sure the base text, waveform, and per-channel TRM data are ready before opening the proofreader.",
      "Transcript text", "Waveform peaks", "Per‑channel TRM splits & peaks", "Overall readiness", "67%",
      "Activity (this screen)", "“court day.trm”: waiting for text, waveform, and TRM per-channel data…",
      "Preparing usually finishes automatically. If it stays here, use “Open anyway” — the proofreader can build waveforms on open.",
      "Cancel", "Open anyway",
    ]);
    assert.ok(!trm.includes("Retry peaks"), trm);
    // A click outside the dialog closes it as Cancel does.
    await page.mouse.click(5, 5);
    await gate().waitFor({ state: "detached" });
  });

  test("the Q&A dialog shows the formatted text", async (t) => {
    if (!fake) return t.skip("no prediction fake beside the program");
    const settings = (await callFromPage(page, "get_user_settings")).body;
    await callFromPage(page, "update_user_settings", { settings: { ...settings, replicateToken: "r8_e2e" } });
    // A transcript with text, without a transcription: the recording with its subtitles.
    const dir = path.join(rec, "qa");
    fs.mkdirSync(dir);
    const mp3 = path.join(dir, "qa hearing.mp3");
    const srt = path.join(dir, "qa hearing.srt");
    fs.copyFileSync(files.mp3, mp3);
    fs.copyFileSync(files.srt, srt);
    await dropFilesOnPage(page, [mp3, srt].map((p) => ({ name: path.basename(p), path: p })));
    await choiceDialog().getByRole("button", { name: /^Import with subtitles/ }).click();
    const row = rowOf("qa hearing.mp3");
    await row.waitFor();
    await row.getByRole("button", { name: "More" }).click();
    await row.getByRole("menuitem", { name: "View Q&A" }).click();
    const qa = page.getByRole("dialog", { name: "Q&A format" });
    await qa.waitFor({ timeout: 60000 });
    inOrder(await qa.innerText(), ["Q&A format", "×", "Close"]);
    // The formatted text, read-only.
    const area = qa.locator("textarea");
    assert.ok((await area.inputValue()).trim().length > 0);
    assert.equal(await area.getAttribute("readonly"), "");
    await qa.getByRole("button", { name: "Close", exact: true }).click();
    await qa.waitFor({ state: "detached" });
  });

  test("the About dialog and the Clear DB confirmation", async () => {
    const asked = [];
    let answer = false;
    const onDialog = (d) => {
      asked.push(d.message());
      if (answer) d.accept();
      else d.dismiss();
    };
    page.on("dialog", onDialog);
    try {
      await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: "Settings", exact: true }).click();
      await page.getByRole("navigation", { name: "Settings" }).getByRole("link", { name: "User", exact: true }).click();
      await page.getByRole("button", { name: "About Zel II" }).click();
      const about = page.getByRole("dialog", { name: "About" });
      await about.waitFor();
      inOrder(await about.innerText(), [
        "About",
        "Zel-II is a cross-platform desktop application that transforms courtroom audio into high-quality, multi-version transcripts.",
        "Version 2.2.0", "Close",
      ]);
      assert.equal(await about.getByRole("button", { name: "Close" }).count(), 2); // the header's and the footer's
      await about.getByRole("button", { name: "Close" }).last().click();
      await about.waitFor({ state: "detached" });

      // Declined: nothing is cleared.
      const before = (await callFromPage(page, "get_transcript_list")).body.length;
      await page.getByRole("button", { name: "Clear DB" }).click();
      await until("the confirmation", () => asked.length === 1, 10000);
      assert.equal(asked[0],
        "This will permanently delete all local database data (including transcripts and settings). This cannot be undone.\n\nContinue?");
      assert.equal((await callFromPage(page, "get_transcript_list")).body.length, before);
      assert.ok(before > 0);
      answer = true;
      await page.getByRole("button", { name: "Clear DB" }).click();
      await until("the cleared alert", () => asked.includes("Local database cleared successfully."));
      assert.equal((await callFromPage(page, "get_transcript_list")).body.length, 0);
    } finally {
      page.off("dialog", onDialog);
    }
  });
});
