// The proofreader's keys in headless Chromium against the browser host: the playback keys that the page's
// hotkeys and the audio header both act on in one press, and a header fader moved from the keyboard.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { freshHome, startBrowserHost, startPredictionFake, stopProcess, launchChromium, openShell, callFromPage, until: pollUntil } = require("./harness.js");

const WORDS = ["Good", "morning", "counsel", "Thank", "you", "Your", "honor", "we", "are", "ready"].map((word, i) => ({
  word,
  start: i,
  end: i + 0.6,
  speaker: i < 5 ? "Judge" : "Crown",
  channel: i < 5 ? 0 : 1,
  tokenOrigin: "whisperx",
}));

test.describe("proofreader keys", () => {
  const g = { home: null, host: null, fake: null, context: null, id: null };
  test.before(async () => {
    g.home = freshHome();
    g.fake = await startPredictionFake(["--token", "keys-token"]);
    assert.ok(g.fake, "the prediction fake is built beside the program");
    const dir = path.join(g.home.dir, "rec");
    fs.mkdirSync(dir);
    const files = ["hearing_mix.wav", "ch1.wav", "ch2.wav"].map((n) => path.join(dir, n));
    for (const f of files) {
      const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=12", "-ar", "16000", f]);
      assert.equal(made.status, 0, String(made.stderr));
    }
    g.host = await startBrowserHost(g.home, { env: { ZEL_REPLICATE_BASE_URL: g.fake.baseUrl } });
    g.context = await launchChromium(g.home, ["--autoplay-policy=no-user-gesture-required"]);
    const page = await openShell(g.context, g.host);
    const made = await callFromPage(page, "process_audio_files", {
      request: { files: [files[0]], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: false },
    });
    assert.equal(made.ok, true, JSON.stringify(made));
    g.id = made.body;
    const settings = (await callFromPage(page, "get_user_settings")).body;
    const text = WORDS.map((w) => w.word).join(" ");
    const config = ["Judge", "Crown"].map((label, index) => ({ index, label, path: files[index + 1], enabled: true, volume: 1 }));
    for (const [name, args] of [
      ["update_user_settings", { settings: { ...settings, replicateToken: "keys-token" } }],
      ["update_transcript_data", { id: g.id, fullText: text, rawJson: JSON.stringify(WORDS), renderedText: text }],
      ["update_transcript_channel_files", { id: g.id, channelFiles: JSON.stringify({ allMixPath: files[0], channelPaths: files.slice(1) }) }],
      ["update_transcript_channel_config", { id: g.id, channelConfig: JSON.stringify(config) }],
      ["update_transcript_status", { id: g.id, status: "COMPLETED" }],
    ]) {
      const r = await callFromPage(page, name, args);
      assert.equal(r.ok, true, `${name}: ${JSON.stringify(r)}`);
    }
    await page.close();
  });
  test.after(async () => {
    if (g.context) await g.context.close();
    await stopProcess(g.host && g.host.proc);
    await stopProcess(g.fake && g.fake.proc);
    if (g.home) g.home.remove();
  });

  const player = (page) =>
    page.evaluate(() => {
      const a = document.querySelector("[data-control-bar-audio]");
      if (!a) return { ready: false };
      return { time: a.currentTime, paused: a.paused, rate: a.playbackRate, ready: a.readyState >= 1 };
    });
  const until = (page, what, check, timeout = 15000) => pollUntil(what, () => player(page), timeout, { every: 50, accept: check });

  const openTranscript = async () => {
    const page = await openShell(g.context, g.host);
    await page.evaluate((to) => {
      window.history.pushState({}, "", window.__ZEL_HOST__.base + to);
      window.dispatchEvent(new PopStateEvent("popstate"));
    }, `/transcripts/${encodeURIComponent(g.id)}`);
    await page.locator("[data-speaker-chip]").first().waitFor({ timeout: 20000 });
    await until(page, "the recording loaded", (s) => s.ready);
    // Keys pressed with nothing in focus, as after a click on the page's background.
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    return page;
  };

  test("j, k, l, Cmd/Ctrl+Space and Cmd/Ctrl+ArrowUp act as the page's hotkeys and the header together", async () => {
    const page = await openTranscript();
    for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowRight");
    await until(page, "four 2 s steps", (s) => Math.abs(s.time - 8) < 0.05);
    // j: 5 s back, not the hotkeys' 1 s.
    await page.keyboard.press("j");
    await until(page, "j goes 5 s back", (s) => Math.abs(s.time - 3) < 0.05);
    // l: plays and goes 5 s on.
    await page.keyboard.press("l");
    const playing = await until(page, "l plays 5 s on", (s) => !s.paused && s.time > 7.9);
    assert.ok(playing.time < 10, JSON.stringify(playing));
    // k toggles: a playing player stops, a paused one starts.
    await page.keyboard.press("k");
    await until(page, "k pauses", (s) => s.paused);
    await page.keyboard.press("k");
    await until(page, "k plays again", (s) => !s.paused);
    // Cmd/Ctrl+Space toggles once.
    await page.keyboard.press("Control+Space");
    await until(page, "Ctrl+Space pauses", (s) => s.paused);
    await page.waitForTimeout(300);
    assert.equal((await player(page)).paused, true);
    // Cmd/Ctrl+ArrowUp/Down set the rate.
    await page.keyboard.press("Control+ArrowUp");
    await until(page, "Ctrl+ArrowUp raises the rate", (s) => Math.abs(s.rate - 1.1) < 0.001);
    await page.keyboard.press("Control+ArrowDown");
    await page.keyboard.press("Control+ArrowDown");
    await until(page, "Ctrl+ArrowDown lowers it", (s) => Math.abs(s.rate - 0.9) < 0.001);
    await page.close();
  });

  test("a focused header fader moves with the arrow keys and commits on their release; the playhead stays", async () => {
    const page = await openTranscript();
    await page.keyboard.press("ArrowRight");
    const before = await until(page, "a 2 s step", (s) => Math.abs(s.time - 2) < 0.05);
    const fader = page.getByLabel("Volume for Crown", { exact: true });
    await fader.focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowDown");
    assert.equal(await fader.inputValue(), "1.02");
    // The commit is saved with the channel rows and offered for another transcription at the new gain.
    await page.getByText("Volume saved for Crown").waitFor({ timeout: 10000 });
    await page.getByText("You can retranscribe this bit with 102% gain.").waitFor();
    const stored = async () => JSON.parse((await callFromPage(page, "get_transcript", { id: g.id })).body.channelConfig || "[]");
    const end = Date.now() + 10000;
    while ((await stored())[1]?.volume !== 1.02 && Date.now() < end) await page.waitForTimeout(100);
    assert.deepEqual((await stored()).map((r) => r.volume), [1, 1.02]);
    const after = await player(page);
    assert.ok(Math.abs(after.time - before.time) < 0.01 && after.paused, `the playhead stayed: ${JSON.stringify(after)}`);
    await page.close();
  });
});
