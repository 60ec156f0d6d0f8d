// Recipe runs in the page against the browser host, the real native tools and the prediction fake:
// a four-channel recorder file through the standard recipe, a mono MP3 through the default and the
// full-context recipes and with a failing chunk, and two language-model calls booked side by side.
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFile } = require("node:child_process");
const { promisify } = require("node:util");
const fs = require("node:fs");
const path = require("node:path");
const {
  freshHome, startBrowserHost, startPredictionFake, stopProcess, launchChromium, openShell, callFromPage,
} = require("./harness.js");

const ffmpeg = (args) => promisify(execFile)("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", ...args]);

// Speech-like: a tone whose loudness moves at a syllable rate.
const voiced = (freq, on) => `0.5*(0.7+0.3*sin(2*PI*4*t))*sin(2*PI*${freq}*t)*(${on})`;

// 150 s, four channels: channel 1 speaks at 0-40 s, channel 3 at 30-90 s, channel 2 at 100-150 s.
function makeRecorderFile(file) {
  const exprs = [voiced(440, "lt(t,40)"), voiced(550, "gte(t,100)"), voiced(660, "between(t,30,90)"), "0"].join("|");
  return ffmpeg([
    "-f", "lavfi", "-i", `aevalsrc=exprs='${exprs}':c=4.0:s=16000:d=150`,
    "-c:a", "aac", "-b:a", "96k", "-f", "adts", file,
  ]);
}

function makeMonoMp3(file) {
  return ffmpeg(["-f", "lavfi", "-i", `aevalsrc=exprs='${voiced(440, "1")}':s=16000:d=150`, "-c:a", "libmp3lame", "-b:a", "64k", file]);
}

// What the fake answers for each 60 s chunk: one word at the middle of every 10 s the chunk holds.
const chunkOutput = (name, count) => ({
  segments: [{
    start: 0, end: 10 * count, speaker: "SPEAKER_00",
    words: Array.from({ length: count }, (_, k) => ({ word: `${name}#${k}`, start: 10 * k + 4, end: 10 * k + 6, score: 0.9 })),
  }],
});
const BY_NAME = { chunk_000: chunkOutput("c0", 6), chunk_001: chunkOutput("c1", 6), chunk_002: chunkOutput("c2", 3) };

// Each run has its own transcript, so the runs go side by side; the failing one has a host and a fake
// of its own, since the fake's failure switch is global.
test.describe("recipe runs", { concurrency: true }, () => {
  let home, failHome, main, failing;
  const started = []; // processes and browser contexts, so that a failed set-up still ends them
  const rec = () => path.join(home.dir, "recordings");

  // A fake, a browser host on `h` using it, and a page on the pipelines' test screen, in a browser of
  // its own (the hosts' session cookies would meet in one).
  async function side(h, fakeArgs) {
    const fake = await startPredictionFake(["--processing-polls", "0", "--whisperx-by-name", JSON.stringify(BY_NAME), ...fakeArgs]);
    started.push(fake.proc);
    const host = await startBrowserHost(h, { env: { ZEL_REPLICATE_BASE_URL: fake.baseUrl } });
    started.push(host.proc);
    const context = await launchChromium(h);
    started.push(context);
    const page = await openShell(context, host);
    const s = { fake, host, page };
    const settings = await call(s, "get_user_settings", {});
    await call(s, "update_user_settings", {
      settings: { ...settings, replicateToken: "r8_e2e", enableChunking: true, segmentSeconds: 60 },
    });
    await page.evaluate(() => {
      history.pushState(null, "", window.__ZEL_HOST__.base + "/test-harness/pipeline");
      dispatchEvent(new PopStateEvent("popstate"));
    });
    await page.locator("[data-pipeline-harness]").waitFor({ state: "attached", timeout: 20000 });
    return s;
  }

  test.before(async () => {
    home = freshHome();
    failHome = freshHome();
    fs.mkdirSync(rec());
    const fixtures = Promise.all([makeRecorderFile(path.join(rec(), "court day.trm")), makeMonoMp3(path.join(rec(), "hearing.mp3"))]);
    [main, failing] = await Promise.all([side(home, []), side(failHome, ["--fail-name", "chunk_001"])]);
    await fixtures;
  });
  test.after(async () => {
    for (const p of started.reverse()) await (p.close ? p.close() : stopProcess(p));
    for (const h of [home, failHome]) if (h) h.remove();
  });

  async function call(s, name, args) {
    const r = await callFromPage(s.page, name, args);
    assert.ok(!r.error && r.ok !== false, `${name}: ${JSON.stringify(r)}`);
    return r.body;
  }
  const transcript = (s, id) => call(s, "get_transcript", { id });
  const parsed = (text) => (typeof text === "string" ? JSON.parse(text) : text);
  const asrRows = (t) => parsed(t.usageEvents || "[]").filter((e) => String(e.idempotencyKey).startsWith("asr:"));
  const newTranscript = (s, filePath) =>
    call(s, "process_audio_files", {
      request: { files: [filePath], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
    });

  // Creates the transcript as intake does and runs the recipe in the page, resolving with its result.
  async function run(s, recipeId, fileName) {
    const filePath = path.join(rec(), fileName);
    const id = await newTranscript(s, filePath);
    await call(s, "update_transcript_status", { id, status: "PROCESSING" });
    const location = {
      filePath, fileName, fileSize: fs.statSync(filePath).size, format: path.extname(fileName).slice(1), createdAt: new Date().toISOString(),
    };
    const result = await s.page.evaluate(async ([r, loc, tid]) => {
      const h = window.__pipelineHarness;
      return h.executeTranscriptionRecipe(await h.buildRecipeRequest(r, [loc], tid));
    }, [recipeId, location, id]);
    return { id, result, t: await transcript(s, id) };
  }

  test("the standard recipe on a recorder file: words by channel, volume, overtalk, chunks and ledger", async () => {
    const { id, result, t } = await run(main, "standard-transcription", "court day.trm");
    assert.equal(result.success, true, JSON.stringify(result.error));
    assert.equal(t.status, "COMPLETED");

    const results = parsed(t.stepResults);
    assert.deepEqual(results.map((r) => [r.stepId, r.success]), [
      "multi-trm-channel-chunker", "chunk-manifest-to-channel-split-adapter", "channel-volume-analysis",
      "channel-split-to-audio-location-adapter", "audio-activity-scanner", "activity-to-audio-location-adapter",
      "whisperx-transcription-chunked", "speaker-summary", "channel-based-speaker-assignment", "save-transcript",
    ].map((s) => [s, true]));

    // Global times: every chunk's words shifted by its start; channels follow who speaks when.
    const words = parsed(t.rawJson);
    assert.equal(words.length, 15);
    assert.deepEqual(words.map((w) => w.start), [4, 14, 24, 34, 44, 54, 64, 74, 84, 94, 104, 114, 124, 134, 144]);
    const spans = [[0, 30, 0], [40, 90, 2], [100, 150, 1]];
    for (const [from, to, ch] of spans) {
      const inside = words.filter((w) => w.start >= from && w.start < to);
      assert.ok(inside.length >= 3);
      for (const w of inside) assert.deepEqual([w.word, w.channel, w.speaker], [w.word, ch, `Channel ${ch + 1}`]);
    }
    assert.equal(t.fullText, words.map((w) => w.word).join(" "));

    const volume = parsed(t.channelVolumeData);
    assert.deepEqual(volume.map((s) => s.ch), [0, 1, 2, 3]);
    for (const s of volume) assert.ok(Array.isArray(s.rms) && s.rms.length === volume[0].rms.length && s.rms.length >= 100);
    const overtalk = parsed(t.overtalkRegions);
    assert.equal(overtalk.length, 1, JSON.stringify(overtalk));
    assert.deepEqual(overtalk[0].channels, [0, 2]);
    assert.ok(Math.abs(overtalk[0].start - 30) <= 1 && Math.abs(overtalk[0].end - 40) <= 1, JSON.stringify(overtalk));

    const files = parsed(t.channelFiles);
    assert.deepEqual(Object.keys(files), ["allMixPath", "channelPaths", "totalDurationSec"]);
    assert.equal(files.channelPaths.length, 4);
    assert.ok(Math.abs(files.totalDurationSec - 150) < 1, String(files.totalDurationSec));

    const chunks = await call(main, "get_audio_chunks", { transcriptId: id });
    assert.deepEqual(chunks.map((c) => c.channelIndex).sort(), [-1, 0, 1, 2, 3]);
    const mix = chunks.find((c) => c.channelIndex === -1);
    assert.equal(mix.globalStartSec, 0);
    assert.ok(Math.abs(mix.globalEndSec - 150) < 1);

    const progress = parsed(t.chunkProgress);
    assert.deepEqual(progress.map((c) => [c.status, c.startSec]), [["COMPLETED", 0], ["COMPLETED", 60], ["COMPLETED", 120]]);
    const asr = asrRows(t);
    assert.equal(asr.length, 3);
    for (const r of asr) assert.equal(r.metadata.segmentSeconds, 60);
    assert.deepEqual(asr.map((r) => r.metadata.chunkIndex).sort(), [0, 1, 2]);
  });

  test("the default recipe runs its short list", async () => {
    const { result, t } = await run(main, "default-transcription", "hearing.mp3");
    assert.equal(result.success, true, JSON.stringify(result.error));
    assert.equal(t.status, "COMPLETED");
    assert.deepEqual(parsed(t.stepResults).map((r) => r.stepId), [
      "multi-trm-channel-chunker", "chunk-manifest-to-channel-split-adapter", "channel-split-to-audio-location-adapter",
      "whisperx-transcription-chunked", "save-transcript",
    ]);
    assert.equal(asrRows(t).length, 3);
    assert.equal(parsed(t.rawJson).length, 15);
  });

  test("full context makes a single prediction over the whole mix", async () => {
    const { result, t } = await run(main, "full-context-transcription", "hearing.mp3");
    assert.equal(result.success, true, JSON.stringify(result.error));
    assert.equal(t.status, "COMPLETED");
    assert.equal(parsed(t.stepResults).length, 8);
    assert.equal(asrRows(t).length, 1);
    // The fake's default two words, at their own times.
    assert.deepEqual(parsed(t.rawJson).map((w) => w.word), ["Hello", "world."]);
    assert.equal(parsed(t.chunkProgress || "[]").length, 0);
  });

  test("a failing chunk ends the run in ERROR with every prediction still booked", async () => {
    const { result, t } = await run(failing, "default-transcription", "hearing.mp3");
    assert.equal(result.success, false);
    assert.equal(t.status, "ERROR");
    assert.equal(t.errorMessage, "Chunk 2/3 failed: prediction failed");
    assert.equal(parsed(t.chunkProgress)[1].status, "FAILED");
    // Chunks run three at a time, so all three were paid for, the failed one included.
    const asr = asrRows(t);
    assert.equal(asr.length, 3);
    assert.ok(asr.some((r) => r.metadata.chunkIndex === 1 && r.providerStatus === "failed"), JSON.stringify(asr));
    assert.equal(parsed(t.stepResults).at(-1).stepId, "whisperx-transcription-chunked");
  });

  test("two language-model calls at once on one transcript both land in the ledger", async () => {
    const id = await newTranscript(main, path.join(rec(), "hearing.mp3"));
    const answers = await main.page.evaluate(async (tid) => {
      const h = window.__pipelineHarness;
      return Promise.all([h.formatAsQa("Did you see it? Yes.", { transcriptId: tid }), h.formatAsQa("Where? There.", { transcriptId: tid })]);
    }, id);
    assert.deepEqual(answers, ["Hello there.", "Hello there."]);
    const t = await transcript(main, id);
    const llm = parsed(t.usageEvents || "[]").filter((e) => String(e.idempotencyKey).startsWith("llm:"));
    assert.equal(llm.length, 2);
    assert.notEqual(llm[0].idempotencyKey, llm[1].idempotencyKey);
    assert.deepEqual(llm.map((e) => e.usageStage), ["qa-llm-format", "qa-llm-format"]);
  });
});
