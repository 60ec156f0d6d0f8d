// The proofreader's tools in Chromium on the browser host: checkpoints, the context menu and the word inspector.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const { freshHome, startBrowserHost, launchChromium, openShell, callFromPage, writeStoredZip, stopProcess } = require("./harness.js");

test.describe("proofreader tools", () => {
  let home, host, context, id;

  test.before(async () => {
    home = freshHome();
    const audio = path.join(home.dir, "hearing.mp3");
    const made = spawnSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ac", "1", audio]);
    assert.equal(made.status, 0, String(made.stderr));
    const original = "/recordings/hearing.mp3";
    const words = [
      { word: "Good", start: 0.2, end: 0.6, speaker: "Judge" },
      { word: "morning", start: 0.7, end: 1.2, speaker: "Judge" },
      { word: "Yes", start: 1.5, end: 1.9, speaker: "Witness" },
    ];
    const zel = path.join(home.dir, "hearing.zel");
    writeStoredZip(zel, [
      {
        name: "manifest.json",
        data: JSON.stringify({
          kind: "zel-transcript", version: 2, createdAt: "2026-01-01T00:00:00Z", primaryAudioOriginalPath: original,
          assets: [{ originalPath: original, entryPath: "assets/hearing.mp3", fileName: "hearing.mp3" }],
        }),
      },
      { name: "transcript.json", data: JSON.stringify({ version: 2, audioPath: original, words, paragraphs: [] }) },
      { name: "assets/hearing.mp3", data: fs.readFileSync(audio) },
    ]);
    host = await startBrowserHost(home);
    context = await launchChromium(home);
    const page = await openShell(context, host);
    const opened = await callFromPage(page, "open_transcript_from_zel_package", { zelPath: zel });
    assert.equal(opened.ok, true, JSON.stringify(opened));
    id = opened.body;
    await page.close();
  });
  test.after(async () => {
    if (context) await context.close();
    if (host) await stopProcess(host.proc);
    home.remove();
  });

  async function openTranscript() {
    const page = await openShell(context, host);
    await page.goto(`${host.origin}${host.base}/transcripts/${id}`);
    await page.locator("[data-speaker-chip]").first().waitFor({ timeout: 30000 });
    return page;
  }

  // A drag over the mix waveform selects a time range.
  async function selectByDrag(page, from, to) {
    const wave = page.locator("[data-waveform='composite']").first();
    await wave.waitFor();
    const box = await wave.boundingBox();
    await page.mouse.move(box.x + box.width * from, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * to, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    await page.getByTitle("Q&A actions for selection").waitFor();
  }

  test("a checkpoint added from the palette is stored with the transcript", async () => {
    const page = await openTranscript();
    await page.locator("[data-speaker-chip]").first().click();
    await page.keyboard.press("Control+k");
    await page.getByPlaceholder("Type a command… (e.g. checkpoint, Q&A)").fill("add checkpoint");
    await page.keyboard.press("Enter");
    await page.getByPlaceholder("Type a command… (e.g. checkpoint, Q&A)").waitFor({ state: "detached" });
    let stored = [];
    for (let i = 0; i < 50 && stored.length === 0; i++) {
      const rec = (await callFromPage(page, "get_transcript", { id })).body;
      stored = JSON.parse(rec.checkpointsJson || "[]");
      if (stored.length === 0) await page.waitForTimeout(100);
    }
    assert.equal(stored.length, 1);
    assert.match(stored[0].id, /^cp_/);
    assert.equal(typeof stored[0].time, "number");
    await page.close();
  });

  test("the context menu inspects the selected words; the inspector keeps its dragged place after a reload", async () => {
    const page = await openTranscript();
    await selectByDrag(page, 0.02, 0.45);
    // Between the paragraphs (outside their editors) the menu is this screen's own.
    await page.getByTestId("selection-context-container").dispatchEvent("contextmenu", { clientX: 200, clientY: 200, button: 2 });
    const menu = page.getByRole("menu", { name: "Selection actions" });
    await menu.waitFor();
    await menu.getByText("Inspect highlighted words JSON").click();
    const inspector = page.getByTestId("word-json-inspector");
    await inspector.waitFor();
    const text = await inspector.locator("pre").innerText();
    const payload = JSON.parse(text);
    assert.equal(payload.source, "contextMenu");
    assert.ok(payload.wordCount >= 1 && payload.words.every((w) => w.start < payload.timeRangeSec.end && w.end > payload.timeRangeSec.start), text);

    const bar = page.getByTestId("word-json-inspector-bar");
    const box = await bar.boundingBox();
    await page.mouse.move(box.x + 40, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x - 160, box.y + 60, { steps: 5 });
    await page.mouse.up();
    const moved = await inspector.boundingBox();
    const kept = await page.evaluate(() => JSON.parse(localStorage.getItem("zel-proofreader-json-inspector-pos")));
    assert.ok(Math.abs(kept.left - moved.x) < 1 && Math.abs(kept.top - moved.y) < 1, JSON.stringify({ kept, moved }));

    await page.reload();
    await page.locator("[data-speaker-chip]").first().waitFor({ timeout: 30000 });
    await selectByDrag(page, 0.02, 0.45);
    await page.getByTitle("Q&A actions for selection").click();
    await page.getByRole("menuitem", { name: "Inspect highlighted words JSON" }).click();
    const again = await page.getByTestId("word-json-inspector").boundingBox();
    assert.ok(Math.abs(again.x - kept.left) < 1 && Math.abs(again.y - kept.top) < 1, JSON.stringify({ again, kept }));
    await page.close();
  });
});
