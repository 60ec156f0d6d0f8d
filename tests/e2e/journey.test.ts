// The whole journey in headless Chromium against the browser host with the real core: a four-channel
// recorder file dropped on an empty library is transcribed (prediction fake) to Completed, opened,
// played, proofread, saved, exported in every form through the native file chooser, and its package
// opened in a second, empty data folder holds the same words, speakers, channels and review state.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const {
  appPath, freshHome, startBrowserHost, stopProcess, startPredictionFake, launchChromium, openShell, callFromPage, dropFilesOnPage,
  startXvfb, until,
} = require("./harness.js");
const { ANSWERER, dialogEnv, writeRecorderFixture, docxText, essentials } = require("./journey-common.js");

const record = async (page, id) => {
  const r = await callFromPage(page, "get_transcript", { id });
  assert.equal(r.ok, true, JSON.stringify(r));
  return r.body;
};
const words = (rec) => JSON.parse(rec.rawJson || "[]");

test.describe("the journey in Chromium", { skip: !fs.existsSync(ANSWERER) && "no dialog answerer beside the program" }, () => {
  const g = {};
  test.before(async () => {
    g.x = await startXvfb();
    g.fake = await startPredictionFake();
    g.homes = [freshHome("zel-journey-a-"), freshHome("zel-journey-b-")];
    g.exports = path.join(g.homes[0].dir, "exports");
    fs.mkdirSync(g.exports);
    const env = { ...dialogEnv(g.x.display, g.exports), ZEL_REPLICATE_BASE_URL: g.fake.baseUrl };
    g.hosts = [];
    for (const home of g.homes) g.hosts.push(await startBrowserHost(home, { env }));
    g.context = await launchChromium(g.homes[0], ["--autoplay-policy=no-user-gesture-required"]);
  });
  test.after(async () => {
    if (g.context) await g.context.close();
    for (const h of g.hosts || []) await stopProcess(h.proc);
    await stopProcess(g.fake && g.fake.proc);
    await stopProcess(g.x && g.x.proc);
    for (const h of g.homes || []) h.remove();
  });

  test("drop, transcribe, proofread, export and open the package elsewhere", async () => {
    const trm = writeRecorderFixture(path.join(g.homes[0].dir, "court day.trm"));
    const page = await openShell(g.context, g.hosts[0]);
    // Window dialogs: confirms ("open it now?") are declined, the speaker prompt gets the new name.
    page.on("dialog", (d) => void (d.type() === "confirm" ? d.dismiss() : d.type() === "prompt" ? d.accept("CLERK") : d.accept()));

    // An empty data folder: nothing stored, nothing listed.
    assert.deepEqual((await callFromPage(page, "get_all_transcripts")).body, []);
    const settings = (await callFromPage(page, "get_user_settings")).body;
    await callFromPage(page, "update_user_settings", { settings: { ...settings, replicateToken: "r8_e2e" } });
    await page.getByText("No transcripts yet").waitFor();

    // Every text the row's badge shows, in order.
    await page.evaluate(() => {
      window.__badges = [];
      const seen = () => {
        const b = document.querySelector("[data-transcript-row] [data-status-badge]");
        const t = b && b.textContent.trim();
        if (t && window.__badges[window.__badges.length - 1] !== t) window.__badges.push(t);
      };
      new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await dropFilesOnPage(page, [{ name: "court day.trm", path: trm }]);
    const dialog = page.getByRole("dialog", { name: "How would you like to process?" });
    await dialog.getByText("TRM 4-channel file detected.", { exact: false }).waitFor();
    await dialog.getByRole("button", { name: /^Transcribe/ }).click();

    const row = page.locator("[data-transcript-row]").first();
    await row.waitFor();
    const id = await row.getAttribute("data-transcript-row");
    await row.locator("[data-status-badge]").filter({ hasText: /^(Ready|Error)$/ }).waitFor({ timeout: 300000 });
    const badges = await page.evaluate(() => window.__badges);
    assert.equal(badges[badges.length - 1], "Ready", badges.join(" > "));
    assert.ok(badges.length >= 2, `the row showed its phases: ${badges.join(" > ")}`);

    let rec = await record(page, id);
    assert.equal(rec.status, "COMPLETED");
    const channelPaths = JSON.parse(rec.channelFiles).channelPaths;
    assert.equal(channelPaths.length, 4);
    const transcribed = words(rec);
    assert.ok(transcribed.length >= 2, rec.rawJson);

    // Open through the readiness gate, which waits for the channel peaks.
    await row.getByRole("button", { name: "Open", exact: true }).click();
    await page.waitForURL((u) => appPath(u) === `/transcripts/${id}`, { timeout: 120000 });
    await page.locator("[data-speaker-chip]").first().waitFor({ timeout: 60000 });
    rec = await record(page, id);
    assert.ok(Object.keys(JSON.parse(rec.channelPeaksJson)).length >= 4);

    // Play: the element runs, the time display follows and the meter hears it.
    const timeText = () => page.locator("[data-time-display]").first().innerText();
    const before = await timeText();
    await page.waitForFunction(() => !!document.querySelector("audio")?.getAttribute("src"));
    await page.locator("[data-play-button]").first().click();
    await page.waitForFunction(() => document.querySelector("audio").currentTime > 0.5, null, { timeout: 30000 });
    await page.waitForFunction(() => Number(document.querySelector("[data-level-meter]")?.dataset.level) > 0.02, null, { timeout: 15000 });
    await until("the time display to move", async () => (await timeText()) !== before, 15000);
    await page.locator("[data-play-button]").first().click();
    await page.waitForFunction(() => document.querySelector("audio").paused, null, { timeout: 10000 });

    // Name the recorder's channels; the names are stored with the transcript.
    const naming = page.getByRole("dialog", { name: "Name each channel" });
    await naming.waitFor({ timeout: 30000 });
    const names = ["Judge", "Witness", "Counsel", "Clerk"];
    for (let i = 0; i < names.length; i++) await naming.locator("input").nth(i).fill(names[i]);
    await naming.getByRole("button", { name: "Continue proofreading" }).click();
    rec = await until("the channel names stored", async () => {
      const r = await record(page, id);
      const cfg = r.channelConfig ? JSON.parse(r.channelConfig) : [];
      return Array.isArray(cfg) && cfg.map((c) => c.label).join() === names.join() ? r : null;
    });

    // Edit the first word.
    const block = (i) => page.locator(`[data-proofreader-block-index="${i}"] [contenteditable="true"]`).first();
    const original = transcribed[0].word;
    await block(0).click();
    await page.keyboard.press("Control+A");
    const rest = transcribed.slice(1).map((w) => w.word).join(" ");
    await page.keyboard.insertText(`Greetings ${rest}`);
    await block(0).evaluate((el) => el.blur());
    rec = await until("the edited word stored", async () => {
      const r = await record(page, id);
      return words(r)[0].word === "Greetings" ? r : null;
    });
    assert.equal(words(rec)[0].tokenOrigin, "user");
    assert.notEqual(original, "Greetings");

    // Split the paragraph after its first word: the words after the caret start a new turn.
    const turns = (list) => list.filter((w, i) => i === 0 || w.speaker !== list[i - 1].speaker).length;
    const turnsBefore = turns(words(rec));
    const editable = () => page.evaluate(() => [...new Set([...document.querySelectorAll("[data-proofreader-block-index]")]
      .filter((el) => el.querySelector('[contenteditable="true"]')).map((el) => Number(el.dataset.proofreaderBlockIndex)))]);
    const blocksBefore = (await editable()).length;
    await block(0).click();
    await page.keyboard.press("Home");
    for (let i = 0; i < "Greetings ".length; i++) await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Enter");
    await until("a new block", async () => (await editable()).length > blocksBefore, 10000);
    rec = await until("the split stored", async () => {
      const r = await record(page, id);
      return turns(words(r)) > turnsBefore ? r : null;
    }, 20000).catch(async (e) => {
      throw new Error(`${e.message}: ${(await record(page, id)).rawJson}`);
    });

    // Rename the speaker of the first word: select its time on the mix waveform, change the speaker.
    const wave = page.locator("[data-waveform='composite']").first();
    const box = await wave.boundingBox();
    const length = await page.evaluate(() => document.querySelector("audio").duration);
    const at = (t) => box.x + (box.width * t) / length;
    await page.mouse.move(at(Math.max(0, transcribed[0].start - 0.02)), box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(at(transcribed[0].end - 0.05), box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    await page.getByTitle("Q&A actions for selection").waitFor();
    await page.getByTestId("selection-context-container").dispatchEvent("contextmenu", { clientX: 200, clientY: 200, button: 2 });
    await page.getByRole("menu", { name: "Selection actions" }).getByRole("menuitem", { name: "Change speaker for selection…" }).click();
    rec = await until("the renamed speaker stored", async () => {
      const r = await record(page, id);
      return words(r)[0].speaker === "CLERK" ? r : null;
    });

    // A checkpoint, so that the review state has something to carry.
    await page.locator("[data-speaker-chip]").first().click();
    await page.keyboard.press("Control+k");
    await page.getByPlaceholder("Type a command… (e.g. checkpoint, Q&A)").fill("add checkpoint");
    await page.keyboard.press("Enter");
    await until("the checkpoint stored", async () => JSON.parse((await record(page, id)).checkpointsJson || "[]").length === 1);

    await page.getByText(/^Saved \d/).first().waitFor({ timeout: 20000 });
    const saved = await record(page, id);
    assert.equal(words(saved)[0].word, "Greetings");
    assert.equal(words(saved)[0].speaker, "CLERK");

    // Exports, each through the native file chooser (answered into the exports folder).
    const menu = async (...labels) => {
      for (const label of labels) await page.getByRole("menuitem", { name: label, exact: true }).or(page.getByRole("button", { name: label, exact: true })).first().click();
    };
    const exported = (ext) => until(`a .${ext} file`, () => fs.readdirSync(g.exports).find((f) => f.endsWith(`.${ext}`)), 60000);
    const read = async (ext) => fs.readFileSync(path.join(g.exports, await exported(ext)), "utf8");
    // Subtitles and the Word document together, as the compatibility export writes them.
    await menu("Export", "Subtitles", "VLC + Word (.srt + .docx)");
    const srt = await read("srt");
    const docx = docxText(path.join(g.exports, await exported("docx")), g.homes[0].dir);
    docx.catch(() => {}); // awaited below
    assert.match(srt, /^1\n00:00:00,\d{3} --> 00:00:\d\d,\d{3}\nCLERK: Greetings/);
    await menu("Export", "Subtitles", "Export .vtt");
    const vtt = await read("vtt");
    assert.equal(vtt.split("\n")[0], "WEBVTT");
    assert.match(vtt, /CLERK: Greetings/);
    await menu("Export", "Export Speakers .txt");
    const txt = await read("txt");
    assert.match(txt, /^CLERK: Greetings/);
    await menu("Export", "Export .zel package…");
    const zel = path.join(g.exports, await exported("zel"));
    await until("the package written whole", () => fs.statSync(zel).size > 1000 && !fs.readdirSync(g.exports).some((f) => f.includes(".tmp")));

    // The package in a second, empty data folder (its page last: both hosts' pages share a cookie jar).
    const first = essentials(await record(page, id));
    await page.close();
    const other = await openShell(g.context, g.hosts[1]);
    assert.deepEqual((await callFromPage(other, "get_all_transcripts")).body, []);
    await dropFilesOnPage(other, [{ name: path.basename(zel), path: zel }]);
    const otherId = await until("the package opened", async () => {
      const all = (await callFromPage(other, "get_all_transcripts")).body;
      return all.length === 1 ? all[0].id : null;
    });
    const copy = await until("the opened record complete", async () => {
      const r = await record(other, otherId);
      return words(r).length === words(saved).length && r.channelPeaksJson ? r : null;
    }, 30000).catch(async () => record(other, otherId));
    assert.deepEqual(essentials(copy), first);
    assert.equal((await docx).trim(), txt.trim());
    assert.equal(first.channelCount, 4);
    assert.equal(JSON.parse(first.review.checkpoints).length, 1);
    await other.close();
  });
});
