// The transcript view in headless Chromium: paragraph editors on fixture words with the shared
// playhead, served beside the browser host's own page.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { freshHome, startBrowserHost, stopProcess, launchChromium } = require("./harness.js");

const root = path.resolve(__dirname, "../..");
const harnessDir = path.join(root, "build/view-harness");

function buildHarness() {
  const r = spawnSync("npx", ["vite", "build", "--config", "editor/view/harness/vite.config.ts", "--logLevel", "error"], {
    cwd: path.join(root, "ui"),
    encoding: "utf8",
  });
  if (r.status !== 0) throw new Error(`harness build failed\n${r.stdout}\n${r.stderr}`);
}

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

const g = { home: null, host: null, context: null };
test.before(async () => {
  buildHarness();
  g.home = freshHome();
  g.host = await startBrowserHost(g.home);
  g.context = await launchChromium(g.home);
  await g.context.route(`${g.host.origin}/__view-harness/**`, (route) => {
    const rel = new URL(route.request().url()).pathname.replace(/^\/__view-harness\/?/, "") || "index.html";
    const file = path.join(harnessDir, path.normalize(rel));
    if (!file.startsWith(harnessDir) || !fs.existsSync(file)) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({ status: 200, contentType: types[path.extname(file)] || "application/octet-stream", body: fs.readFileSync(file) });
  });
});
test.after(async () => {
  if (g.context) await g.context.close();
  await stopProcess(g.host && g.host.proc);
  if (g.home) g.home.remove();
});

async function openView(query = "") {
  const page = await g.context.newPage();
  await page.goto(`${g.host.origin}/__view-harness/index.html${query}`);
  await page.locator('[data-harness-ready="true"] .lex-segment-ce').first().waitFor();
  return page;
}

const editable = (page, i) => page.locator(`.proofreader-segment-anchor[data-proofreader-block-index="${i}"] .lex-segment-ce`);
const reports = (page) => page.evaluate(() => window.__view.reports.length);
const wordsOf = (page) => page.evaluate(() => window.__view.words().map((w) => w.word).join(" "));
const ph = (page, fn, ...args) => page.evaluate(([f, a]) => window.__view.playhead()[f](...a), [fn, args]);
const state = (page, key) => page.evaluate((k) => window.__view.playhead()[k], key);
const focusedBlock = (page) =>
  page.evaluate(() => document.activeElement?.closest(".proofreader-segment-anchor")?.getAttribute("data-proofreader-block-index") ?? null);
const caret = (page) =>
  page.evaluate(() => {
    const s = window.getSelection();
    const ce = document.activeElement;
    if (!s || !ce) return -1;
    const r = document.createRange();
    r.setStart(ce, 0);
    r.setEnd(s.anchorNode, s.anchorOffset);
    return r.toString().length;
  });

async function clickWord(page, block, text) {
  await editable(page, block).getByText(text, { exact: false }).first().click();
}

test("typing commits once after a pause with the whole block, and the editor keeps focus and caret", async () => {
  const page = await openView();
  await clickWord(page, 0, "morning");
  await page.keyboard.press("End");
  await page.keyboard.type(" now");
  await page.waitForFunction(() => window.__view.reports.length === 1);
  const report = await page.evaluate(() => window.__view.reports[0]);
  assert.equal(report.length, 19);
  const block = report.slice(0, 7);
  assert.equal(block.map((w) => w.word).join(" "), "Good morning everyone please be seated now");
  assert.ok(block.every((w) => w.speaker === "Judge" && w.end > w.start && w.start >= 0 && w.end <= 2.9));
  assert.match(await wordsOf(page), /seated now Thank/);
  // Same editor, same place: the next keys go on typing instead of reaching anything else.
  assert.equal(await focusedBlock(page), "0");
  const at = await caret(page);
  assert.equal(at, "Good morning everyone please be seated now".length);
  await page.keyboard.type("!");
  assert.equal((await editable(page, 0).innerText()).trim(), "Good morning everyone please be seated now!");
  // Blurring commits a pending edit at once, and only once.
  await editable(page, 2).click();
  await page.waitForFunction(() => window.__view.reports.length === 2);
  assert.match(await wordsOf(page), /now! Thank/);
  await page.close();
});

test("a word typed key by key and blurred at once is reported, shown and kept whole", async () => {
  const blur = (p) => editable(p, 0).evaluate((el) => el.blur());
  const endOfBlock = async (p) => {
    await clickWord(p, 0, "seated");
    await p.keyboard.press("End");
  };
  const appended = "Good morning everyone please be seated counsel";
  const cases = [
    ["appended", async (p) => { await endOfBlock(p); await p.keyboard.type(" counsel"); await blur(p); }, appended],
    ["replacing a word", async (p) => {
      await editable(p, 0).getByText("morning").dblclick();
      await p.keyboard.type("counsel");
      await blur(p);
    }, "Good counsel everyone please be seated"],
    ["replacing the block", async (p) => {
      await clickWord(p, 0, "Good");
      await p.keyboard.press("Control+A");
      await p.keyboard.type("Good evening counsel");
      await blur(p);
    }, "Good evening counsel"],
    // The last key and the blur in one turn of the event loop.
    ["last key with the blur", async (p) => {
      await endOfBlock(p);
      await p.keyboard.type(" counse");
      await editable(p, 0).evaluate((el) => {
        document.execCommand("insertText", false, "l");
        el.blur();
      });
    }, appended],
  ];
  for (const [name, edit, want] of cases) {
    const page = await openView();
    await edit(page);
    await page.waitForFunction(() => window.__view.reports.length > 0);
    const last = await page.evaluate(() => window.__view.reports.at(-1).map((w) => w.word).join(" "));
    assert.ok(last.startsWith(`${want} Thank`), `${name}: reported ${last}`);
    assert.ok((await wordsOf(page)).startsWith(`${want} Thank`), name);
    await page.waitForFunction((w) => document.querySelector('[data-proofreader-block-index="0"] .lex-segment-ce').innerText.trim() === w, want);
    await page.close();
  }
});

test("caret moves and clicks report nothing; the edges keep paragraphs apart and arrows cross them", async () => {
  const page = await openView();
  await clickWord(page, 1, "Thank");
  await page.keyboard.press("Home");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("Backspace");
  assert.equal((await editable(page, 1).innerText()).trim(), "Thank you your honour we are ready");
  await page.keyboard.press("ArrowUp");
  assert.equal(await focusedBlock(page), "0");
  await page.keyboard.press("End");
  await page.keyboard.press("Delete");
  assert.equal((await editable(page, 0).innerText()).trim(), "Good morning everyone please be seated");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focusedBlock(page), "1");
  assert.equal(await caret(page), 0);
  await editable(page, 2).click();
  await page.locator("body").click({ position: { x: 2, y: 2 } });
  // A commit would have been made by now: the blur step runs within two microtasks.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(await reports(page), 0);
  assert.match(await wordsOf(page), /^Good morning everyone please be seated Thank/);
  await page.close();
});

test("Enter splits the block in two, the tail goes to the turn before, and the caret moves to its start", async () => {
  const page = await openView();
  await clickWord(page, 1, "honour");
  await page.keyboard.press("Home");
  for (let i = 0; i < "Thank you ".length; i++) await page.keyboard.press("ArrowRight");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__view.reports.length === 1);
  // The tail joins the judge's next turn in one block.
  await page.waitForFunction(() => document.querySelectorAll(".proofreader-segment-anchor").length === 3);
  await page.waitForFunction(() => document.activeElement?.closest('[data-proofreader-block-index="2"]'));
  assert.equal(await caret(page), 0);
  await page.waitForFunction(() => document.querySelector('[data-proofreader-block-index="1"] .lex-segment-ce').innerText.trim() === "Thank you");
  assert.equal((await editable(page, 2).innerText()).trim(), "your honour we are ready Then call your first witness");
  const speakers = await page.evaluate(() => window.__view.words().slice(6, 13).map((w) => w.speaker));
  assert.deepEqual(speakers, ["Counsel", "Counsel", "Judge", "Judge", "Judge", "Judge", "Judge"]);
  await page.close();
});

test("a double Space toggles playback only when quick, and a click seeks to the word", async () => {
  const page = await openView();
  await clickWord(page, 0, "everyone");
  assert.deepEqual(await page.evaluate(() => window.__view.clicks.at(-1)), { start: 1, end: 1.4, blockIndex: 0 });
  assert.ok(Math.abs((await state(page, "currentTime")) - 0.8) < 1e-9);
  await page.keyboard.press("Space");
  await page.keyboard.press("Space");
  assert.equal(await state(page, "isPlaying"), true);
  await page.keyboard.press("Space");
  await page.keyboard.press("Space");
  assert.equal(await state(page, "isPlaying"), false);
  const before = await editable(page, 0).innerText();
  await page.keyboard.press("Space");
  await page.waitForTimeout(450); // set-up: a second tap later than the double-tap window
  await page.keyboard.press("Space");
  assert.equal(await state(page, "isPlaying"), false);
  assert.equal((await editable(page, 0).innerText()).length, before.length + 2);
  await page.close();
});

test("the word under the playhead is marked and the gutter and markers sit beside it", async () => {
  const page = await openView();
  await ph(page, "setTimeExternal", 4.6, "test");
  const active = page.locator('[data-proofreader-active-word="1"]');
  await page.waitForFunction(() => [...document.querySelectorAll('[data-proofreader-active-word="1"]')].map((e) => e.textContent.trim()).join() === "you");
  assert.equal(await active.count(), 1);
  await page.waitForFunction(() => {
    const m = document.querySelector("[data-playhead-marker]");
    const w = document.querySelector('[data-proofreader-active-word="1"]');
    if (!m || !w) return false;
    const a = m.getBoundingClientRect();
    const b = w.getBoundingClientRect();
    return Math.abs(a.top + a.height / 2 - (b.top + b.height / 2)) < 2;
  });
  const gutter = await page.evaluate(() =>
    [...document.querySelectorAll("[data-gutter-index]")].map((b) => {
      const i = b.getAttribute("data-gutter-index");
      const blk = document.querySelector(`.proofreader-segment-anchor[data-proofreader-block-index="${i}"]`);
      return [b.textContent, Math.round(b.getBoundingClientRect().top - blk.getBoundingClientRect().top), b.dataset.active ?? ""];
    }));
  assert.deepEqual(gutter, [["0:00", 0, ""], ["0:04", 0, "true"], ["0:08", 0, ""]]);
  // A jump leaves an origin marker at the old place.
  await ph(page, "seek", 9, "test");
  await page.locator("[data-jump-marker]").waitFor();
  assert.equal(await page.locator("[data-jump-marker]").innerText(), "\u21A9 0:04");
  await page.locator('[data-gutter-index="0"]').click();
  assert.equal(await state(page, "currentTime"), 0);
  await page.close();
});

test("the listen trail marks words heard a second after they end", async () => {
  const page = await openView();
  await ph(page, "play", "test");
  for (let t = 0.1; t <= 2.05; t += 0.1) await ph(page, "setTimeExternal", Math.round(t * 100) / 100, "test");
  await page.waitForFunction(() => window.__view.words()[1].confirmed === true);
  const heard = await page.evaluate(() => window.__view.words().map((w) => !!w.confirmed));
  // Words ending at 0.4, 0.9 s are heard by 2.0 s; the one ending at 1.4 s is not yet.
  assert.deepEqual(heard.slice(0, 4), [true, true, false, false]);
  await page.waitForFunction(() => getComputedStyle(document.querySelector(".lex-segment-ce span")).color === "rgb(52, 211, 153)");
  await page.close();
});

test("a scroll pulse from the control bar brings the word to below the headers and flashes it", async () => {
  const page = await openView("?words=2400");
  const t = 900.1;
  await ph(page, "seek", t, "controlbar");
  await ph(page, "requestTranscriptScrollToTime", t, "simple-proofreader-control-bar");
  await page.waitForFunction(() => {
    const w = document.querySelector('[data-proofreader-active-word="1"]');
    if (!w || !/box-shadow/.test(w.getAttribute("style") || "")) return false;
    const top = w.getBoundingClientRect().top;
    return top >= 76 && top < window.innerHeight;
  }, null, { timeout: 10000 });
  const word = await page.evaluate(() => document.querySelector('[data-proofreader-active-word="1"]').textContent.trim());
  assert.equal(word, ["the", "witness", "said", "that", "she", "was", "at", "home", "on", "Tuesday", "evening", "and"][2250 % 12]);
  await page.waitForFunction(() => !/box-shadow/.test(document.querySelector('[data-proofreader-active-word="1"]').getAttribute("style") || ""));
  // A seek from the text sends no pulse and scrolls nothing.
  const y = await page.evaluate(() => window.scrollY);
  await ph(page, "requestTranscriptScrollToTime", 10, "text");
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
  assert.equal(await page.evaluate(() => window.scrollY), y);
  await page.close();
});

test("a block far off screen gets its editor when scrolled to, and its word is marked", async () => {
  const page = await openView("?words=12000");
  const last = 190;
  const block = page.locator(`.proofreader-segment-anchor[data-proofreader-block-index="${last}"]`);
  await block.waitFor({ state: "attached", timeout: 20000 });
  // Far away it is drawn as plain text, without an editor.
  assert.equal(await block.locator('[contenteditable="true"]').count(), 0);
  assert.equal(await page.locator('.proofreader-segment-anchor [contenteditable="true"]').count() < 40, true);
  const t = last * 60 * 0.4 + 10 * 0.4 + 0.1;
  await ph(page, "seek", t, "controlbar");
  await ph(page, "requestTranscriptScrollToTime", t, "simple-proofreader-control-bar");
  await page.waitForFunction((i) => {
    const w = document.querySelector(`[data-proofreader-block-index="${i}"] [data-proofreader-active-word="1"]`);
    if (!w || !/box-shadow/.test(w.getAttribute("style") || "")) return false;
    const top = w.getBoundingClientRect().top;
    return top >= 76 && top < window.innerHeight;
  }, last, { timeout: 15000 });
  assert.equal((await block.locator('[data-proofreader-active-word="1"]').innerText()).trim(), ["the", "witness", "said", "that", "she", "was", "at", "home", "on", "Tuesday", "evening", "and"][(last * 60 + 10) % 12]);
  // Blocks at the top, far away now, gave their editors up.
  await page.waitForFunction(() => !document.querySelector('[data-proofreader-block-index="0"] [contenteditable="true"]'));
  await page.close();
});

test("an edit stays with its block while it is scrolled away and back", async () => {
  const page = await openView("?words=2400");
  const first = '.proofreader-segment-anchor[data-proofreader-block-index="0"]';
  await editable(page, 0).locator("span").first().click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type(" today");
  // Still focused: scrolled away, it keeps its editor, its text and the focus.
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 100)))));
  assert.equal(await page.locator(`${first} [contenteditable="true"]`).count(), 1);
  assert.equal(await focusedBlock(page), "0");
  await page.waitForFunction(() => window.__view.reports.length === 1);
  // Left: the block gives its editor up and shows the edit as plain text.
  await page.evaluate(() => document.activeElement.blur());
  await page.waitForFunction((sel) => {
    const b = document.querySelector(sel);
    return b && !b.querySelector('[contenteditable="true"]') && /and today$/.test(b.textContent.trim());
  }, first, { timeout: 15000 });
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.waitForFunction((sel) => /and today$/.test(document.querySelector(`${sel} [contenteditable="true"]`)?.innerText.trim() ?? ""), first, { timeout: 15000 });
  assert.equal(await reports(page), 1);
  assert.match(await wordsOf(page), /^the witness said .* and today the witness/);
  await page.close();
});
