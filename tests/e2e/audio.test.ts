// Audio playback in headless Chromium against the browser host, on recordings that ffmpeg makes for the run:
// play, pause and seek; chunk hand-over; the recorder mixer's gains heard through its analysers and its level
// reports; canvas pixels of the playhead and a selection; the keyboard map; fader commits; the listen-only page.
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const { freshHome, startBrowserHost, stopProcess, launchChromium, openShell, callFromPage } = require("./harness.js");

const FIXTURES = path.resolve(__dirname, "../fixtures/playback_fixtures.sh");

test.describe("audio playback", () => {
  let home, host, context, dir;
  test.before(async () => {
    home = freshHome();
    dir = path.join(home.dir, "rec");
    const made = spawnSync("bash", [FIXTURES, dir], { encoding: "utf8" });
    assert.equal(made.status, 0, made.stderr);
    host = await startBrowserHost(home);
    context = await launchChromium(home, ["--autoplay-policy=no-user-gesture-required"]);
  });
  test.after(async () => {
    if (context) await context.close();
    await stopProcess(host && host.proc);
    if (home) home.remove();
  });

  const call = async (page, name, args) => {
    const r = await callFromPage(page, name, args);
    assert.ok(!r.error, `${name}: ${JSON.stringify(r)}`);
    return r.body;
  };
  const newTranscript = (page, file) =>
    call(page, "process_audio_files", {
      request: { files: [file], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
    });
  const openHarness = async (id) => {
    const page = await openShell(context, host);
    await page.evaluate((to) => {
      history.pushState(null, "", to);
      dispatchEvent(new PopStateEvent("popstate"));
    }, `/test-harness/audio/${id}`);
    await page.locator("[data-audio-harness]").waitFor({ timeout: 20000 });
    return page;
  };
  const state = (page) =>
    page.evaluate(() => {
      const s = window.__audioHarness;
      const el = document.querySelector("[data-control-bar-audio]");
      return {
        time: s.sync.currentTime,
        playing: s.sync.isPlaying,
        rate: s.rate,
        rows: s.rows,
        src: el ? el.getAttribute("src") : null,
        elementTime: el ? el.currentTime : null,
        paused: el ? el.paused : null,
      };
    });
  const until = async (page, what, test, timeout = 15000) => {
    const end = Date.now() + timeout;
    let last;
    while (Date.now() < end) {
      last = await state(page);
      if (test(last)) return last;
      await page.waitForTimeout(50);
    }
    assert.fail(`${what}: last state ${JSON.stringify(last)}`);
  };
  // The colour of one canvas pixel at CSS coordinates within the composite waveform.
  const pixel = (page, fx, fy) =>
    page.evaluate(
      ([x, y]) => {
        const c = document.querySelector("[data-waveform='composite'] canvas");
        const ctx = c.getContext("2d");
        return Array.from(ctx.getImageData(Math.floor(c.width * x), Math.floor(c.height * y), 1, 1).data);
      },
      [fx, fy],
    );

  test("an MP3 plays, pauses and seeks from the loopback server; the meter moves; keys and pixels follow", async () => {
    const probe = await openShell(context, host);
    const id = await newTranscript(probe, path.join(dir, "tone.mp3"));
    await probe.close();
    const page = await openHarness(id);
    const s0 = await until(page, "an address", (s) => !!s.src);
    assert.match(s0.src, /^http:\/\/127\.0\.0\.1:\d+\/files\?path=/);
    assert.equal(await page.locator("[data-control-bar-audio]").getAttribute("crossorigin"), "anonymous");

    await page.locator("[data-play-button]").click();
    await until(page, "playing", (s) => s.playing && !s.paused && s.time > 0.3);
    // The level meter hears the element through the one graph (CORS lets Web Audio read it).
    await page.waitForFunction(() => Number(document.querySelector("[data-level-meter]").dataset.level) > 0.05, null, { timeout: 10000 });

    await page.locator("[data-play-button]").click();
    const paused = await until(page, "paused", (s) => !s.playing && s.paused);
    await page.evaluate(() => window.__audioHarness.sync.seek(4.5, "test"));
    await until(page, "seeked element", (s) => Math.abs(s.elementTime - 4.5) < 0.15);
    assert.ok(paused.time < 4);

    // Keys: k plays, k pauses, l seeks on 5 s (clamped), Ctrl+ArrowUp raises the rate.
    await page.locator("body").click({ position: { x: 5, y: 400 } });
    await page.keyboard.press("k");
    await until(page, "k plays", (s) => s.playing);
    await page.keyboard.press("k");
    await until(page, "k pauses", (s) => !s.playing);
    await page.evaluate(() => window.__audioHarness.sync.seek(1, "test"));
    await page.keyboard.press("l");
    await until(page, "l seeks", (s) => Math.abs(s.time - 6) < 0.3);
    await page.keyboard.press("Control+ArrowUp");
    await until(page, "rate", (s) => Math.abs(s.rate - 1.1) < 0.001);

    // Pixels: the playhead's red column at 50%, a selection band elsewhere, plain background beyond.
    await page.evaluate(() => {
      const s = window.__audioHarness.sync;
      s.seek(3, "test");
      s.setSelection({ start: 0.3, end: 1.2 }, "test");
    });
    await page.waitForTimeout(100);
    const head = await pixel(page, 0.5, 0.5);
    assert.ok(head[0] > 200 && head[1] < 120, `playhead pixel ${head}`);
    const band = await pixel(page, 0.125, 0.02);
    const plain = await pixel(page, 0.75, 0.02);
    assert.ok(band[2] > plain[2] + 10, `selection ${band} vs background ${plain}`);
    await page.close();
  });

  test("three 2 s mix chunks hand over with their offsets", async () => {
    const probe = await openShell(context, host);
    const id = await newTranscript(probe, path.join(dir, "mix_0.wav"));
    const chunks = [];
    for (let i = 0; i < 3; i++) {
      const base = { chunkIndex: i, globalStartSec: 2 * i, globalEndSec: 2 * i + 2, durationSec: 2 };
      chunks.push({ ...base, channelIndex: -1, filePath: path.join(dir, `mix_${i}.wav`) });
    }
    await call(probe, "save_audio_chunks", { transcriptId: id, chunks });
    await probe.close();
    const page = await openHarness(id);
    await until(page, "first chunk", (s) => s.src && s.src.includes(encodeURIComponent("mix_0.wav")));
    await page.evaluate(() => window.__audioHarness.sync.seek(1.5, "test"));
    await page.locator("[data-play-button]").click();
    const second = await until(page, "second chunk playing", (s) => s.src.includes(encodeURIComponent("mix_1.wav")) && s.time > 2.2 && !s.paused);
    assert.ok(second.elementTime < 2, `element time is local to the chunk: ${second.elementTime}`);
    // A seek into the third chunk puts its file in the element at the local time.
    await page.evaluate(() => window.__audioHarness.sync.seek(5, "test"));
    const third = await until(page, "third chunk", (s) => s.src.includes(encodeURIComponent("mix_2.wav")) && s.time >= 4);
    assert.ok(Math.abs(third.time - 4 - third.elementTime) < 0.3, `shared time is the chunk's start plus the element's: ${JSON.stringify(third)}`);
    await until(page, "end of the last chunk", (s) => !s.playing, 10000);
    await page.close();
  });

  test("a recorder file: channel gains heard through the analysers, level reports throttled, faders commit", async () => {
    const probe = await openShell(context, host);
    const rec = path.join(dir, "rec.trm");
    const id = await newTranscript(probe, rec);
    await call(probe, "update_transcript_channel_files", { id, channelFiles: JSON.stringify({ allMixPath: rec }) });
    await probe.close();
    const page = await openHarness(id);
    await until(page, "four rows", (s) => s.rows.length === 4);
    await page.keyboard.press("Shift+Digit3");
    await until(page, "Shift+3 turns channel 3 off", (s) => s.rows[2].enabled === false);
    await page.locator("[data-play-button]").click();
    await until(page, "playing", (s) => s.playing && s.time > 1.5);
    const reports = await page.evaluate(() => window.__audioHarness.levels.filter((l) => l.levels.some((v) => v > 0)).slice(-10));
    assert.ok(reports.length >= 5, `level reports: ${JSON.stringify(reports)}`);
    for (const r of reports) {
      assert.equal(r.levels[2], 0, `channel 3 is off: ${r.levels}`);
      assert.ok(r.levels[0] > 0.05 && r.levels[1] > 0.05 && r.levels[3] > 0.05, `others heard: ${r.levels}`);
    }
    // At most one report per 48 ms of frames on average (single gaps jitter with the frame clock).
    const mean = (reports[reports.length - 1].at - reports[0].at) / (reports.length - 1);
    assert.ok(mean >= 45, `reports at most every 48 ms: mean gap ${mean}`);
    // Alt+1 solos channel 1: the others fall silent.
    await page.keyboard.press("Alt+Digit1");
    await until(page, "solo", (s) => s.rows.map((r) => r.enabled).join() === "true,false,false,false");
    await page.waitForTimeout(300);
    const solo = await page.evaluate(() => window.__audioHarness.levels.slice(-3));
    for (const r of solo) assert.ok(r.levels[0] > 0.05 && r.levels[1] === 0 && r.levels[3] === 0, `solo: ${r.levels}`);

    // A fader moved with the keys commits once on key-up; the rows follow every change.
    const fader = page.getByLabel("Volume for Channel 2", { exact: true });
    await fader.focus();
    for (let i = 0; i < 10; i++) await page.keyboard.press("ArrowUp");
    const after = await until(page, "fader rows", (s) => s.rows[1].volume > 1.05);
    assert.ok(Math.abs(after.rows[1].volume - 1.1) < 0.011);
    const commits = await page.evaluate(() => window.__audioHarness.commits);
    assert.ok(commits.length >= 1);
    assert.equal(commits[0].channelIndex, 1);
    assert.equal(commits[0].fromVolume, 1);
    await page.locator("[data-play-button]").click();
    await page.close();
  });

  test("the listen-only page plays a WAV and stops its clock at the end", async () => {
    const page = await openShell(context, host);
    const id = await newTranscript(page, path.join(dir, "tone.wav"));
    await page.evaluate((to) => {
      history.pushState(null, "", to);
      dispatchEvent(new PopStateEvent("popstate"));
    }, `/audio-player/${id}`);
    await page.locator("[data-audio-player-page]").waitFor({ timeout: 20000 });
    await page.getByText("Audio Information").waitFor();
    await page.getByRole("button", { name: "Play", exact: true }).click();
    await page.getByRole("button", { name: "Pause", exact: true }).waitFor();
    // The 3 s file ends and the player shows it paused, its position at the end.
    await page.getByRole("button", { name: "Play", exact: true }).waitFor({ timeout: 15000 });
    const current = await page.locator("[data-current]").innerText();
    assert.match(current, /\((2\.9\d|3\.00)s\)/);
    await page.close();
  });
});
