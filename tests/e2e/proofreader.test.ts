// The proofreader page in headless Chromium against the browser host: a transcript brought in from a
// fixture recording, played, edited and saved, exported in every text form, and the built-in sample.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const {
  ZEL_BIN, freshHome, startBrowserHost, startPredictionFake, stopProcess, launchChromium, openShell, callFromPage, startXvfb, answerSaveDialog,
} = require("./harness.js");

const WORDS = [
  { word: "Good", start: 0.1, end: 0.5, speaker: "Judge", tokenOrigin: "whisperx" },
  { word: "morning", start: 0.5, end: 1.0, speaker: "Judge", tokenOrigin: "whisperx" },
  { word: "counsel", start: 1.0, end: 1.6, speaker: "Judge", tokenOrigin: "whisperx" },
  { word: "Thank", start: 2.0, end: 2.3, speaker: "Counsel", tokenOrigin: "whisperx" },
  { word: "you", start: 2.3, end: 2.6, speaker: "Counsel", tokenOrigin: "whisperx" },
  { word: ".", start: 2.6, end: 2.65, speaker: "Counsel", tokenOrigin: "whisperx" },
];

test.describe("proofreader", () => {
  const g = { home: null, host: null, fake: null, x: null, context: null, id: null };
  test.before(async () => {
    g.home = freshHome();
    // The native save dialogs open on a display of the test's own, where the test answers them.
    g.x = await startXvfb();
    g.fake = await startPredictionFake(["--token", "proof-token"]);
    assert.ok(g.fake, "the prediction fake is built beside the program");
    const wav = path.join(g.home.dir, "Court day 1.wav");
    const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-ar", "16000", wav]);
    assert.equal(made.status, 0, String(made.stderr));
    // The save dialogs offer the host's working folder; the test keeps the names they offer.
    g.out = path.join(g.home.dir, "exports");
    fs.mkdirSync(g.out);
    g.host = await startBrowserHost(g.home, { env: { ZEL_REPLICATE_BASE_URL: g.fake.baseUrl, DISPLAY: g.x.display }, cwd: g.out });
    g.context = await launchChromium(g.home);
    const page = await openShell(g.context, g.host);
    const settings = (await callFromPage(page, "get_user_settings")).body;
    const token = await callFromPage(page, "update_user_settings", { settings: { ...settings, replicateToken: "proof-token" } });
    assert.equal(token.ok, true, JSON.stringify(token));
    const made2 = await callFromPage(page, "process_audio_files", {
      request: { files: [wav], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: false },
    });
    assert.equal(made2.ok, true, JSON.stringify(made2));
    g.id = made2.body;
    assert.equal(typeof g.id, "string", JSON.stringify(made2));
    const text = WORDS.map((w) => w.word).join(" ");
    for (const [name, args] of [
      ["update_transcript_data", { id: g.id, fullText: text, rawJson: JSON.stringify(WORDS), renderedText: text }],
      ["update_transcript_status", { id: g.id, status: "COMPLETED" }],
    ]) {
      const r = await callFromPage(page, name, args);
      assert.equal(r.ok, true, JSON.stringify(r));
    }
    await page.close();
  });
  test.after(async () => {
    if (g.context) await g.context.close();
    await stopProcess(g.host && g.host.proc);
    await stopProcess(g.fake && g.fake.proc);
    await stopProcess(g.x && g.x.proc);
    if (g.home) g.home.remove();
  });

  const openTranscript = async (id) => {
    const page = await openShell(g.context, g.host);
    await page.evaluate((to) => {
      window.history.pushState({}, "", window.__ZEL_HOST__.base + to);
      window.dispatchEvent(new PopStateEvent("popstate"));
    }, `/transcripts/${encodeURIComponent(id)}`);
    await page.locator("[data-speaker-chip]").first().waitFor({ timeout: 20000 });
    return page;
  };
  const storedWords = async (page) => JSON.parse((await callFromPage(page, "get_transcript", { id: g.id })).body.rawJson);

  test("opens, plays, and stores an edited word", async () => {
    const page = await openTranscript(g.id);
    assert.deepEqual(await page.locator("[data-speaker-chip]").allTextContents(), ["Judge", "Counsel"]);
    const audio = page.locator("audio").first();
    await page.waitForFunction(() => !!document.querySelector("audio")?.getAttribute("src"));
    await page.locator("[data-play-button]").first().click();
    await page.waitForFunction(() => document.querySelector("audio").currentTime > 0.2, null, { timeout: 15000 });
    assert.equal(await audio.evaluate((el) => el.paused), false);

    const first = page.locator('[data-proofreader-plain-transcript="true"][data-proofreader-block-index="0"] [contenteditable="true"]');
    await first.click();
    await page.keyboard.press("Control+A");
    await page.keyboard.insertText("Good evening counsel");
    await first.evaluate((el) => el.blur());
    await page.getByText(/^Saved \d/).first().waitFor();
    // The save paused playback so the next play resumes just before the edit.
    await page.waitForFunction(() => document.querySelector("audio").paused, null, { timeout: 10000 });

    const words = await storedWords(page);
    assert.deepEqual(words.map((w) => w.word), ["Good", "evening", "counsel", "Thank", "you", "."]);
    assert.deepEqual(words.map((w) => w.tokenOrigin), ["whisperx", "user", "whisperx", "whisperx", "whisperx", "whisperx"]);
    // The other paragraph was not touched: its words keep their stored times.
    assert.deepEqual(words.slice(3).map((w) => [w.start, w.end]), WORDS.slice(3).map((w) => [w.start, w.end]));
    const rec = (await callFromPage(page, "get_transcript", { id: g.id })).body;
    assert.equal(rec.fullText, "Good evening counsel Thank you .");
    await page.close();
  });

  test("exports text, subtitles and the Word document from the current words", async () => {
    const page = await openTranscript(g.id);
    const sent = [];
    // Headless runs have no native save dialog: the test stands in for the user choosing a file.
    for (const cmd of ["save_text_file_with_dialog", "save_docx_file_with_dialog", "export_transcript_to_zel_package"]) {
      await page.route(`**/ipc/${cmd}`, async (route) => {
        const args = JSON.parse(route.request().postData() || "{}");
        sent.push({ cmd, args });
        await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, body: `/chosen/${args.defaultFileName || "pkg.zel"}` }) });
      });
    }
    const dialogs = [];
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      void (d.type() === "confirm" ? d.dismiss() : d.accept());
    });
    const menu = async (...labels) => {
      for (const label of labels) await page.getByRole("menuitem", { name: label, exact: true }).or(page.getByRole("button", { name: label, exact: true })).first().click();
    };
    const waitSent = (n) => new Promise((resolve, reject) => {
      const started = Date.now();
      const tick = () => (sent.length >= n ? resolve() : Date.now() - started > 10000 ? reject(new Error(`only ${sent.length} calls`)) : setTimeout(tick, 50));
      tick();
    });

    await menu("Export", "Export Speakers .txt");
    await waitSent(1);
    await menu("Export", "Subtitles", "Export .srt");
    await waitSent(2);
    await menu("Export", "Subtitles", "Export .vtt");
    await waitSent(3);
    await menu("Export", "Subtitles", "VLC + Word (.srt + .docx)");
    await waitSent(5);
    await menu("Export", "Export .zel package…");
    await waitSent(6);

    const base = "Court day 1";
    const byName = Object.fromEntries(sent.map((s) => [s.args.defaultFileName ?? s.cmd, s.args]));
    assert.equal(byName[`${base}_speakers.txt`].content, "Judge: Good evening counsel\nCounsel: Thank you .");
    assert.equal(byName[`${base}_speakers.txt`].fileExtension, "txt");
    assert.equal(
      byName[`${base}.srt`].content,
      "1\n00:00:00,100 --> 00:00:01,600\nJudge: Good evening counsel\n\n2\n00:00:02,000 --> 00:00:02,650\nCounsel: Thank you.\n",
    );
    assert.equal(byName[`${base}.vtt`].content.split("\n")[0], "WEBVTT");
    assert.match(byName[`${base}.vtt`].content, /00:00:02\.000 --> 00:00:02\.650\nCounsel: Thank you\.\n$/);
    assert.deepEqual(byName[`${base}.docx`], { content: "Judge: Good evening counsel\nCounsel: Thank you .", defaultFileName: `${base}.docx` });
    assert.deepEqual(byName.export_transcript_to_zel_package, { transcriptId: g.id });
    const deadline = Date.now() + 5000;
    while (!dialogs.some((m) => m.startsWith("Saved portable .zel package:")) && Date.now() < deadline) await page.waitForTimeout(50);
    assert.ok(dialogs.includes("Speakers .txt saved.\n\nOpen it now?"), dialogs.join(" | "));
    assert.ok(dialogs.some((m) => m.startsWith("Compatibility export saved.\n\nVLC subtitle:\n/chosen/")), dialogs.join(" | "));
    assert.ok(dialogs.includes("Saved portable .zel package:\n/chosen/pkg.zel"), dialogs.join(" | "));
    await page.close();
  });

  test("re-transcribes a selection and adopts the alternative wording", async () => {
    const page = await openTranscript(g.id);
    const wave = page.locator("[data-waveform='composite']").first();
    await wave.waitFor();
    const box = await wave.boundingBox();
    // Over the first paragraph only (about 0.1 s to 1.7 s of the 4 s recording).
    await page.mouse.move(box.x + box.width * 0.01, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.42, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    await page.getByRole("button", { name: "Re-transcribe selection", exact: true }).click();
    await page.getByText("New transcription ready").waitFor({ timeout: 30000 });
    await page.getByText("Use this wording").click();
    await page.getByText("New transcription ready").waitFor({ state: "detached", timeout: 10000 });

    const words = await storedWords(page);
    const texts = words.map((w) => w.word);
    assert.ok(texts.includes("Hello") && texts.includes("world."), texts.join(" "));
    assert.deepEqual(texts.slice(-3), ["Thank", "you", "."]);
    // The adopted wording is gone from the offered alternatives once its words are stored.
    // (Its removal is written after the words, so it is read until it lands.)
    let history = [];
    for (let i = 0; i < 100; i++) {
      const rec = (await callFromPage(page, "get_transcript", { id: g.id })).body;
      history = JSON.parse(rec.selectionHistoryJson || "[]");
      if (history.every((e) => e.kind !== "alt-transcription")) break;
      await page.waitForTimeout(100);
    }
    assert.equal(history.filter((e) => e.kind === "alt-transcription").length, 0, JSON.stringify(history));
    await page.close();
  });

  test("the Word document and the package are written where the save dialog says; the package opens again with the same words", async () => {
    const page = await openTranscript(g.id);
    const out = g.out;
    const dialogs = [];
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      void (d.type() === "confirm" ? d.dismiss() : d.accept());
    });
    const menu = async (...labels) => {
      for (const label of labels) await page.getByRole("menuitem", { name: label, exact: true }).or(page.getByRole("button", { name: label, exact: true })).first().click();
    };
    const alerted = async (prefix) => {
      const deadline = Date.now() + 20000;
      while (!dialogs.some((m) => m.startsWith(prefix))) {
        if (Date.now() > deadline) throw new Error(`no "${prefix}" alert: ${dialogs.join(" | ")}`);
        await page.waitForTimeout(50);
      }
      return dialogs.find((m) => m.startsWith(prefix));
    };
    const stored = await storedWords(page);
    // The formatted text: one line per run of one speaker.
    const lines = [];
    for (const w of stored) {
      const last = lines[lines.length - 1];
      if (last && last.speaker === w.speaker.trim()) last.words.push(w.word);
      else lines.push({ speaker: w.speaker.trim(), words: [w.word] });
    }
    const formatted = lines.map((l) => `${l.speaker}: ${l.words.join(" ")}`).join("\n");

    const srt = path.join(out, "Court day 1.srt");
    const docx = path.join(out, "Court day 1.docx");
    await menu("Export", "Subtitles", "VLC + Word (.srt + .docx)");
    // The first dialog loads the window toolkit into the host, slow on a busy machine.
    await answerSaveDialog(g.x.display, null, { timeoutMs: 90000 });
    await answerSaveDialog(g.x.display, null, { timeoutMs: 90000 });
    assert.equal(await alerted("Compatibility export saved."), `Compatibility export saved.\n\nVLC subtitle:\n${srt}\n\nWord document:\n${docx}\n\nTip: keep subtitle + audio in the same folder/base name for easiest VLC auto-detection.`);
    assert.match(fs.readFileSync(srt, "utf8"), /^1\n00:00:00,\d{3} --> /);
    const office = spawnSync("soffice", [`-env:UserInstallation=file://${g.home.dir}/office`, "--headless", "--convert-to", "txt:Text", "--outdir", out, docx], {
      env: g.home.env, timeout: 120000,
    });
    assert.equal(office.status, 0, String(office.stderr));
    assert.equal(fs.readFileSync(path.join(out, "Court day 1.txt"), "utf8").replace(/^\uFEFF/, "").trimEnd(), formatted);

    await menu("Export", "Export .zel package…");
    await answerSaveDialog(g.x.display, null, { timeoutMs: 90000 }).catch((e) => {
      throw new Error(`${e.message}; the page said: ${dialogs.join(" | ")}`);
    });
    const [, zel] = (await alerted("Saved portable .zel package:")).split("\n");
    assert.ok(fs.existsSync(zel), zel);
    assert.match(path.basename(zel), /^Court day 1.*\.zel$/);
    await page.close();

    // Into a second, empty home: the package alone brings the transcript back.
    const other = freshHome();
    try {
      const invoke = (name, args) => {
        const r = spawnSync(ZEL_BIN, ["--invoke", name, JSON.stringify(args)], { env: other.env, encoding: "utf8", timeout: 60000 });
        assert.equal(r.status, 0, r.stderr);
        return JSON.parse(r.stdout);
      };
      const id = invoke("open_transcript_from_zel_package", { zelPath: zel });
      const rec = invoke("get_transcript", { id });
      const pick = (list) => list.map((w) => [w.word, w.start, w.end, w.speaker]);
      assert.deepEqual(pick(JSON.parse(rec.rawJson)), pick(stored));
      assert.equal(rec.fullText, stored.map((w) => w.word).join(" "));
    } finally {
      other.remove();
    }
  });

  test("the built-in sample opens without a stored record; its mix and every channel load from the page's own asset", async () => {
    const page = await openShell(g.context, g.host);
    const warnings = [];
    page.on("console", (m) => {
      if (m.type() === "warning" || m.type() === "error") warnings.push(m.text());
    });
    // The mixer's channel players are elements of their own, outside the page's tree.
    await page.evaluate(() => {
      const Real = window.Audio;
      window.__players = [];
      window.Audio = function (src) {
        const el = new Real(src);
        window.__players.push(el);
        return el;
      };
      window.history.pushState({}, "", window.__ZEL_HOST__.base + "/transcripts/__zel_browser_sample__");
      window.dispatchEvent(new PopStateEvent("popstate"));
    });
    await page.locator("[data-speaker-chip]").first().waitFor({ timeout: 20000 });
    // The sample's own words, under the sample's speaker names.
    const text = await page.locator('[data-proofreader-plain-transcript="true"] [contenteditable="true"]').allInnerTexts();
    assert.equal(text.join(" ").replace(/\s+/g, " ").trim(), "Browser sample four channels waveforms overlay");
    assert.equal((await page.locator("[data-speaker-chip]").first().textContent()).trim(), "Ada");
    await page.waitForFunction(() => {
      const all = [document.querySelector("audio[data-control-bar-audio]"), ...window.__players];
      return window.__players.length === 4 && all.every((el) => el && (el.readyState >= 1 || el.error));
    }, null, { timeout: 30000 });
    const players = await page.evaluate(() =>
      [document.querySelector("audio[data-control-bar-audio]"), ...window.__players].map((el) => ({ src: el.currentSrc, ready: el.readyState, error: el.error && el.error.code })));
    // The page's own files lie under its token folder.
    const url = `${new URL(page.url()).origin}${await page.evaluate(() => window.__ZEL_HOST__.base)}/proofreader-sample.mp3`;
    for (const p of players) assert.deepEqual(p, { src: url, ready: p.ready, error: null }, JSON.stringify(players));
    assert.deepEqual(warnings.filter((w) => w.includes("file://")), []);
    await page.close();
  });
});
