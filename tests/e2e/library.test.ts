// The library in headless Chromium against the browser host with the real core and the prediction
// fake: a dropped recording is transcribed to Completed and opens through the readiness wait; a
// dropped recorder file waits there until its channel peaks exist.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const readline = require("node:readline");
const { appPath, ZEL_BIN, freshHome, startBrowserHost, stopProcess, launchChromium, openShell, callFromPage, dropFilesOnPage: dropFiles } = require("./harness.js");

function startPredictionFake() {
  const bin = path.join(path.dirname(ZEL_BIN), "zel-prediction-fake");
  const proc = spawn(bin, [], { stdio: ["pipe", "pipe", "pipe"] });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: proc.stdout });
    proc.once("exit", (code) => reject(new Error(`prediction fake ended (${code})`)));
    lines.once("line", (line) => {
      proc.removeAllListeners("exit");
      resolve({ baseUrl: line.trim(), proc });
    });
  });
}

// Waits until the row's badge shows an end state, and checks that it is "Ready" (a slow, loaded
// machine may take minutes for the pipeline; only the end state matters).
async function settled(row) {
  const badge = row.locator("[data-status-badge]").filter({ hasText: /^(Ready|Error)$/ });
  await badge.waitFor({ timeout: 300000 });
  assert.equal(await badge.innerText(), "Ready", await row.innerText());
}

const ffmpeg = (args) => execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", ...args]);

test.describe("library intake and the readiness wait", () => {
  let home, host, fake, context;
  test.before(async () => {
    home = freshHome();
    fake = await startPredictionFake();
    host = await startBrowserHost(home, { env: { ZEL_REPLICATE_BASE_URL: fake.baseUrl } });
    context = await launchChromium(home);
  });
  test.after(async () => {
    if (context) await context.close();
    await stopProcess(host && host.proc);
    await stopProcess(fake && fake.proc);
    if (home) home.remove();
  });

  const rowOf = (page, filename) => page.locator("[data-transcript-row]").filter({ has: page.getByRole("button", { name: filename, exact: true }) });
  const idOf = async (page, filename) => rowOf(page, filename).getAttribute("data-transcript-row");

  test("a dropped recording is transcribed to Completed and opens; a recorder file waits for its channel peaks", async () => {
    const rec = path.join(home.dir, "recordings");
    fs.mkdirSync(rec);
    const mp3 = path.join(rec, "hearing one.mp3");
    ffmpeg(["-f", "lavfi", "-i", "sine=f=440:r=16000:d=3", "-c:a", "libmp3lame", "-b:a", "64k", mp3]);
    const trm = path.join(rec, "court day.trm");
    ffmpeg([
      "-f", "lavfi", "-i", "sine=f=440:r=16000:d=3", "-f", "lavfi", "-i", "anullsrc=cl=mono:r=16000:d=3",
      "-f", "lavfi", "-i", "sine=f=660:r=16000:d=3", "-f", "lavfi", "-i", "sine=f=880:r=16000:d=3",
      "-filter_complex", "[0:a]volume=0.5[a0];[2:a]volume=0.05[a2];[a0][1:a][a2][3:a]join=inputs=4:channel_layout=4.0:map=0.0-FL|1.0-FR|2.0-FC|3.0-BC[out]",
      "-map", "[out]", "-c:a", "aac", "-b:a", "96k", "-f", "adts", trm,
    ]);

    const page = await openShell(context, host);
    const settings = (await callFromPage(page, "get_user_settings")).body;
    await callFromPage(page, "update_user_settings", { settings: { ...settings, replicateToken: "r8_e2e" } });
    await page.getByText("No transcripts yet").waitFor();

    // Other kinds of files are not taken.
    await dropFiles(page, [{ name: "notes.pdf", path: path.join(rec, "notes.pdf") }]);
    assert.equal(await page.getByRole("dialog").count(), 0);

    await dropFiles(page, [{ name: "hearing one.mp3", path: mp3 }]);
    const dialog = page.getByRole("dialog", { name: "How would you like to process?" });
    await dialog.waitFor();
    await dialog.getByText("Transcription uses the standard pipeline (activity scan, WhisperX, word-level timings).", { exact: false }).waitFor();
    await dialog.getByRole("button", { name: /^Transcribe/ }).click();
    assert.equal(await dialog.count(), 0);

    // The recorder file goes in while the first recording is still being worked on.
    await dropFiles(page, [{ name: "court day.trm", path: trm }]);
    await dialog.getByText("TRM 4-channel file detected.", { exact: false }).waitFor();
    await dialog.getByRole("button", { name: /^Transcribe/ }).click();

    const row = rowOf(page, "hearing one.mp3");
    const trmRow = rowOf(page, "court day.trm");
    await settled(row);
    assert.notEqual(await row.locator("td").nth(4).innerText(), "--");
    const id = await idOf(page, "hearing one.mp3");
    await page.waitForFunction(
      async (tid) => {
        const r = await fetch(window.__ZEL_HOST__.base + "/ipc/get_waveform_peaks", { method: "POST", body: JSON.stringify({ transcriptId: tid }) });
        const j = await r.json();
        return j.ok !== false && j.body && Array.isArray(j.body.min) && j.body.min.length > 0;
      },
      id,
      { timeout: 120000, polling: 500 },
    );
    await settled(trmRow);
    await row.getByRole("button", { name: "hearing one.mp3", exact: true }).click();
    await page.waitForURL((u) => appPath(u) === `/transcripts/${id}`, { timeout: 60000 });

    await page.goBack();
    await trmRow.waitFor();
    const trmId = await idOf(page, "court day.trm");
    const before = (await callFromPage(page, "get_transcript", { id: trmId })).body;
    await trmRow.getByRole("button", { name: "Open", exact: true }).click();
    if (!before.channelPeaksJson) {
      const gate = page.getByRole("dialog", { name: "Preparing transcript for proofreading…" });
      await gate.waitFor();
      await gate.getByText("Per‑channel TRM splits & peaks").waitFor();
    }
    await page.waitForURL((u) => appPath(u) === `/transcripts/${trmId}`, { timeout: 120000 });
    const after = (await callFromPage(page, "get_transcript", { id: trmId })).body;
    const channels = JSON.parse(after.channelFiles).channelPaths;
    assert.ok(Object.keys(JSON.parse(after.channelPeaksJson)).length >= channels.length);
  });
});
