// Audio playback in headless Chromium against the browser host, on recordings that ffmpeg makes for the run:
// play, pause and seek; chunk hand-over; the recorder mixer's gains heard through its analysers and its level
// reports; canvas pixels of the playhead and a selection; the keyboard map; fader commits; the listen-only page.
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const { freshHome, startBrowserHost, stopProcess, launchChromium, openShell, callFromPage, until: pollUntil } = require("./harness.js");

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
  // watch: remember every media element the page plays, so that the mixer's channel elements (which are
  // not in the document) can be found and listened to.
  const openHarness = async (id, watch = false) => {
    const page = await openShell(context, host);
    if (watch) {
      await page.evaluate(() => {
        const play = HTMLMediaElement.prototype.play;
        window.__played = new Set();
        HTMLMediaElement.prototype.play = function () {
          window.__played.add(this);
          return play.call(this);
        };
      });
    }
    await page.evaluate((to) => {
      history.pushState(null, "", window.__ZEL_HOST__.base + to);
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
  const until = (page, what, test, timeout = 15000) => pollUntil(what, () => state(page), timeout, { every: 50, accept: test });
  // The mixer's channel elements that have played: channel index, file name, position and state.
  const channelElements = (page) =>
    page.evaluate(() =>
      [...window.__played]
        .filter((el) => el.dataset.channelIndex !== undefined)
        .map((el) => ({
          index: Number(el.dataset.channelIndex),
          file: decodeURIComponent(new URL(el.src).searchParams.get("path") || "").replace(/^.*\//, ""),
          time: el.currentTime,
          paused: el.paused,
        }))
        .sort((a, b) => a.index - b.index),
    );
  // The loudest RMS of each played channel element over a few frames, heard through an analyser of its own
  // that sits after the element (so the element's volume is part of what it hears).
  const channelLevels = (page) =>
    page.evaluate(async () => {
      const taps = (window.__taps ||= new Map());
      const ctx = (window.__tapContext ||= new AudioContext());
      await ctx.resume();
      for (const el of window.__played) {
        if (el.dataset.channelIndex === undefined || taps.has(el)) continue;
        const analyser = ctx.createAnalyser();
        analyser.fftSize = 2048;
        const source = ctx.createMediaElementSource(el);
        source.connect(analyser);
        analyser.connect(ctx.destination);
        taps.set(el, analyser);
      }
      const buf = new Float32Array(2048);
      const out = {};
      for (let k = 0; k < 10; k++) {
        for (const [el, analyser] of taps) {
          analyser.getFloatTimeDomainData(buf);
          let sum = 0;
          for (const v of buf) sum += v * v;
          const i = el.dataset.channelIndex;
          out[i] = Math.max(out[i] ?? 0, Math.sqrt(sum / buf.length));
        }
        await new Promise((r) => setTimeout(r, 50));
      }
      return out;
    });
  const setRows = (page, change) =>
    page.evaluate((c) => {
      const h = window.__audioHarness;
      h.setRows(h.rows.map((r) => ({ ...r, ...(c[r.index] ?? {}) })));
    }, change);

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
    // Drawn on the next render, which a busy machine may hold back a little.
    const red = (p) => p[0] > 200 && p[1] < 120;
    let head = await pixel(page, 0.5, 0.5);
    for (let i = 0; i < 50 && !red(head); i++) {
      await page.waitForTimeout(100);
      head = await pixel(page, 0.5, 0.5);
    }
    assert.ok(red(head), `playhead pixel ${head}; state ${JSON.stringify(await state(page))}`);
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
    // (Its element is paused at 0 for a moment after the address changes, until it is placed and starts.)
    const third = await until(page, "third chunk", (s) => s.src.includes(encodeURIComponent("mix_2.wav")) && !s.paused && s.elementTime > 0);
    assert.ok(third.elementTime >= 0.95, `the element starts at the seek's place in its chunk: ${JSON.stringify(third)}`);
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
    // Gains are heard in proportion: channel 1 at half volume against its level at full volume. One report
    // covers under two periods of the low tone, so the levels are means over several reports.
    const avg = (list, i) => list.reduce((a, r) => a + r.levels[i], 0) / list.length;
    const full = avg(reports, 0);
    const from = await page.evaluate(() => window.__audioHarness.levels.length);
    await setRows(page, { 0: { volume: 0.5 }, 1: { enabled: true }, 2: { enabled: true }, 3: { enabled: true } });
    await page.waitForFunction(
      (n) => {
        const l = window.__audioHarness.levels.slice(n);
        return l.length >= 14 && l.slice(-10).every((r) => r.levels[1] > 0.05);
      },
      from,
      { timeout: 10000 },
    );
    const half = await page.evaluate(() => window.__audioHarness.levels.slice(-10));
    const ratio = avg(half, 0) / full;
    assert.ok(ratio > 0.3 && ratio < 0.7, `channel 1 at half gain: ${ratio} (${JSON.stringify(half.map((r) => r.levels))})`);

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

  // The tone as a split recording (four 6 s channel files), opened in the harness with its played elements watched.
  const openSplitRecording = async () => {
    const probe = await openShell(context, host);
    const id = await newTranscript(probe, path.join(dir, "tone.mp3"));
    const channelPaths = [0, 1, 2, 3].map((c) => path.join(dir, `ch${c}.wav`));
    await call(probe, "update_transcript_channel_files", { id, channelFiles: JSON.stringify({ channelPaths }) });
    await probe.close();
    return { page: await openHarness(id, true), channelPaths };
  };

  test("per-channel mode: every channel file plays in its own element at its row's gain, heard through analysers", async () => {
    const { page, channelPaths } = await openSplitRecording();
    await until(page, "four rows", (s) => s.rows.length === 4 && s.rows.every((r, i) => r.path === channelPaths[i]));
    await setRows(page, { 1: { volume: 0.5 }, 2: { enabled: false } });
    await until(page, "rows set", (s) => s.rows[1].volume === 0.5 && !s.rows[2].enabled);
    await page.locator("[data-play-button]").click();
    await until(page, "playing", (s) => s.playing && s.time > 0.5);
    // The channel elements start with the main element, each on its own file; the off channel does not.
    const end = Date.now() + 15000;
    let els = [];
    while (Date.now() < end) {
      els = await channelElements(page);
      if (els.length >= 3 && els.every((e) => !e.paused)) break;
      await page.waitForTimeout(50);
    }
    assert.deepEqual(
      els.map((e) => [e.index, e.file, e.paused]),
      [0, 1, 3].map((i) => [i, `ch${i}.wav`, false]),
      `channel elements: ${JSON.stringify(els)}`,
    );
    const heard = await channelLevels(page);
    assert.ok(heard[0] > 0.03 && heard[3] > 0.03, `full channels heard: ${JSON.stringify(heard)}`);
    const ratio = heard[1] / heard[0];
    assert.ok(ratio > 0.35 && ratio < 0.65, `channel 2 at half gain: ${JSON.stringify(heard)}`);
    // Turning channel 3 on while playing starts its element at the main element's time; off again silences it.
    await setRows(page, { 2: { enabled: true } });
    await page.waitForFunction(() => [...window.__played].some((el) => el.dataset.channelIndex === "2" && !el.paused));
    const on = await channelLevels(page);
    assert.ok(on[2] > 0.03, `channel 3 heard once on: ${JSON.stringify(on)}`);
    const [main, third] = await page.evaluate(() => [
      document.querySelector("[data-control-bar-audio]").currentTime,
      [...window.__played].find((el) => el.dataset.channelIndex === "2").currentTime,
    ]);
    assert.ok(Math.abs(main - third) < 0.3, `channel 3 aligned to the main element: ${main} vs ${third}`);
    await setRows(page, { 0: { enabled: false } });
    await page.waitForFunction(() => [...window.__played].some((el) => el.dataset.channelIndex === "0" && el.paused));
    // The analyser holds the last sound heard for a moment after the pause (longer on a busy machine).
    let off = await channelLevels(page);
    for (let i = 0; i < 30 && off[0] >= 0.005; i++) {
      await page.waitForTimeout(100);
      off = await channelLevels(page);
    }
    assert.ok(off[0] < 0.005 && off[2] > 0.03, `channel 1 silent once off: ${JSON.stringify(off)}`);
    await page.locator("[data-play-button]").click();
    await page.close();
  });

  test("per-channel mode: a click on the recording's overview takes the playhead and the playing channel elements to the clicked time", async () => {
    const { page, channelPaths } = await openSplitRecording();
    await until(page, "four rows", (s) => s.rows.length === 4);
    await setRows(page, { 2: { enabled: false } });
    await until(page, "channel 3 off", (s) => !s.rows[2].enabled);
    await page.locator("[data-play-button]").click();
    await until(page, "playing", (s) => s.playing && s.time > 0.2);
    await page.waitForFunction(() => [...window.__played].filter((el) => el.dataset.channelIndex !== undefined && !el.paused).length === 3, null, { timeout: 15000 });
    const box = await page.locator("[data-mini-overview]").boundingBox();
    const aimed = 0.7 * 6;
    await page.mouse.click(box.x + box.width * 0.7, box.y + box.height / 2);
    const landed = await until(page, "the click's seek", (s) => Math.abs(s.time - aimed) < 0.3 && Math.abs(s.elementTime - aimed) < 0.3);
    assert.ok(landed.playing && !landed.paused, `playing on from the clicked time: ${JSON.stringify(landed)}`);
    // The channel elements follow the main element there, still playing; the channel that is off stays silent.
    await page.waitForFunction(
      (t) => {
        const main = document.querySelector("[data-control-bar-audio]");
        const chans = [...window.__played].filter((el) => el.dataset.channelIndex !== undefined);
        return chans.filter((el) => !el.paused && Math.abs(el.currentTime - main.currentTime) < 0.3 && el.currentTime > t - 0.3).length === 3;
      },
      aimed,
      { timeout: 10000 },
    );
    const els = await channelElements(page);
    assert.deepEqual(els.filter((e) => !e.paused).map((e) => e.index), [0, 1, 3], `channel elements: ${JSON.stringify(els)}`);
    await page.locator("[data-play-button]").click();
    await page.close();
  });

  test("per-channel mode with chunks: each channel element follows its channel's chunk files across chunks", async () => {
    const probe = await openShell(context, host);
    const id = await newTranscript(probe, path.join(dir, "mix_0.wav"));
    const channelPaths = [0, 1, 2, 3].map((c) => path.join(dir, `ch${c}_0.wav`));
    await call(probe, "update_transcript_channel_files", { id, channelFiles: JSON.stringify({ channelPaths }) });
    const chunks = [];
    for (let i = 0; i < 3; i++) {
      const base = { chunkIndex: i, globalStartSec: 2 * i, globalEndSec: 2 * i + 2, durationSec: 2 };
      chunks.push({ ...base, channelIndex: -1, filePath: path.join(dir, `mix_${i}.wav`) });
      for (let c = 0; c < 4; c++) chunks.push({ ...base, channelIndex: c, filePath: path.join(dir, `ch${c}_${i}.wav`) });
    }
    await call(probe, "save_audio_chunks", { transcriptId: id, chunks });
    await probe.close();
    const page = await openHarness(id, true);
    await until(page, "four rows", (s) => s.rows.length === 4);
    await page.evaluate(() => window.__audioHarness.sync.seek(1.5, "test"));
    await page.locator("[data-play-button]").click();
    // Every channel element hands over to its chunk-2 file with the mix, at the time local to that chunk.
    const inChunk = async (what, chunk, from) => {
      const end = Date.now() + 15000;
      let last;
      while (Date.now() < end) {
        const s = await state(page);
        last = { time: s.time, els: await channelElements(page) };
        const ok =
          s.time > from + 0.2 &&
          s.time < from + 1.8 &&
          last.els.length === 4 &&
          last.els.every((e) => e.file === `ch${e.index}_${chunk}.wav` && !e.paused && Math.abs(e.time - (s.time - from)) < 0.35);
        if (ok) return last;
        await page.waitForTimeout(50);
      }
      assert.fail(`${what}: ${JSON.stringify(last)}`);
    };
    await inChunk("channel chunks 2 follow the playhead", 1, 2);
    const heard = await channelLevels(page);
    for (let c = 0; c < 4; c++) assert.ok(heard[c] > 0.03, `channel ${c + 1} heard in chunk 2: ${JSON.stringify(heard)}`);
    // A seek into the third chunk switches every channel element to its chunk-3 file.
    await page.evaluate(() => window.__audioHarness.sync.seek(4.4, "test"));
    await inChunk("channel chunks 3 after a seek", 2, 4);
    await until(page, "end of the last chunk", (s) => !s.playing, 10000);
    await page.close();
  });

  test("the listen-only page plays a WAV and stops its clock at the end", async () => {
    const page = await openShell(context, host);
    const id = await newTranscript(page, path.join(dir, "tone.wav"));
    await page.evaluate((to) => {
      history.pushState(null, "", window.__ZEL_HOST__.base + to);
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
