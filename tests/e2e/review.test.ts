// The review tools on the proofreader page in headless Chromium against the browser host, with the
// prediction fake answering the matter analysis: the channel naming gate, the matter panel, a cleanup
// recipe previewed and applied, and jumps from the insights drawer.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
// The browser reads the recording time in this zone.
process.env.TZ = "UTC";
const { freshHome, startBrowserHost, startPredictionFake, stopProcess, launchChromium, openShell, callFromPage } = require("./harness.js");

const SPOKEN =
  "Your honor the Crown calls the next witness in the matter of R v Jones listed before the District Court " +
  "of Queensland this morning and the witness is Ms Lee who will give evidence about the events in Ipswich";
const WORDS = SPOKEN.split(" ").map((word, i) => ({
  word,
  start: i * 0.25,
  end: i * 0.25 + 0.2,
  speaker: i < 10 ? "Judge" : "Crown",
  channel: i < 10 ? 0 : 1,
  tokenOrigin: "whisperx",
}));
const ENTITIES = {
  court: "District Court of Queensland",
  judge: null,
  matter: "R v Jones",
  prosecutor: null,
  defence: null,
  names: ["Ms Lee"],
  locations: ["Ipswich"],
};
// One answer serves both calls: the summary shows it whole, the entity call reads the fenced block.
const ANSWER = "A committal mention in R v Jones.\n```json\n" + JSON.stringify(ENTITIES) + "\n```";

test.describe("review tools", () => {
  const g = { home: null, host: null, fake: null, context: null, id: null };
  test.before(async () => {
    g.home = freshHome();
    g.fake = await startPredictionFake(["--token", "review-token", "--llm-output", JSON.stringify([ANSWER])]);
    assert.ok(g.fake, "the prediction fake is built beside the program");
    const dir = path.join(g.home.dir, "rec");
    fs.mkdirSync(dir);
    const files = ["hearing_20240315-0930_mix.wav", "ch1.wav", "ch2.wav"].map((n) => path.join(dir, n));
    for (const f of files) {
      const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-ar", "16000", f]);
      assert.equal(made.status, 0, String(made.stderr));
    }
    g.host = await startBrowserHost(g.home, { env: { ZEL_REPLICATE_BASE_URL: g.fake.baseUrl, TZ: "UTC" } });
    g.context = await launchChromium(g.home);
    const page = await openShell(g.context, g.host);
    const made = await callFromPage(page, "process_audio_files", {
      request: { files: [files[0]], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: false },
    });
    assert.equal(made.ok, true, JSON.stringify(made));
    g.id = made.body;
    const settings = (await callFromPage(page, "get_user_settings")).body;
    const config = [0, 1].map((index) => ({ index, label: `Channel ${index + 1}`, path: files[index + 1], enabled: true, volume: 1 }));
    for (const [name, args] of [
      ["update_user_settings", { settings: { ...settings, replicateToken: "review-token" } }],
      ["update_transcript_data", { id: g.id, fullText: SPOKEN, rawJson: JSON.stringify(WORDS), renderedText: SPOKEN }],
      ["update_transcript_channel_files", { id: g.id, channelFiles: JSON.stringify({ allMixPath: files[0], channelPaths: files.slice(1) }) }],
      ["update_transcript_channel_config", { id: g.id, channelConfig: JSON.stringify(config) }],
      ["update_transcript_review_metadata", { id: g.id, checkpointsJson: JSON.stringify([{ id: "cp1", time: 3, note: "Witness called" }]) }],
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

  const openTranscript = async () => {
    const page = await openShell(g.context, g.host);
    await page.evaluate((to) => {
      window.history.pushState({}, "", window.__ZEL_HOST__.base + to);
      window.dispatchEvent(new PopStateEvent("popstate"));
    }, `/transcripts/${encodeURIComponent(g.id)}`);
    await page.locator('[data-proofreader-unified-transcript="true"]').waitFor({ timeout: 20000 });
    return page;
  };
  const record = async (page) => (await callFromPage(page, "get_transcript", { id: g.id })).body;
  const palette = async (page, label) => {
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.keyboard.press("Control+k");
    const dialog = page.getByRole("dialog", { name: "Command palette" });
    await dialog.waitFor();
    await dialog.getByText(label, { exact: true }).click();
  };

  test("gate, matter panel, cleanup and insights on one transcript", async () => {
    const page = await openTranscript();

    // The gate asks for channel names; the answer is stored and remembered for the session.
    const gate = page.getByRole("dialog", { name: "Name each channel" });
    await gate.waitFor();
    const continueButton = gate.getByRole("button", { name: "Continue proofreading" });
    await gate.getByLabel("Channel 1").fill(" ");
    assert.equal(await continueButton.isDisabled(), true);
    await gate.getByLabel("Channel 1").fill("Judge");
    await gate.getByLabel("Channel 2").fill("Crown");
    await continueButton.click();
    await gate.waitFor({ state: "detached" });
    await page.waitForFunction(
      async ([id]) => {
        const r = await (await fetch(window.__ZEL_HOST__.base + "/ipc/get_transcript", { method: "POST", body: JSON.stringify({ id }) })).json();
        return JSON.parse(r.body.channelConfig || "[]").map((c) => c.label).join() === "Judge,Crown";
      },
      [g.id],
      { polling: 250, timeout: 15000 },
    );

    // A big fader move is stored with the channel rows, then the page offers to transcribe again.
    const fader = await page.getByLabel("Volume for Crown", { exact: true }).boundingBox();
    await page.mouse.move(fader.x + fader.width / 2, fader.y + fader.height / 2);
    await page.mouse.down();
    await page.mouse.move(fader.x + fader.width / 2, fader.y + 1, { steps: 5 });
    await page.mouse.up();
    await page.getByRole("dialog", { name: "Volume changed a lot" }).waitFor({ timeout: 15000 });
    const rows = JSON.parse((await record(page)).channelConfig);
    assert.deepEqual(rows.map((r) => r.label), ["Judge", "Crown"]);
    assert.equal(rows[0].volume, 1);
    assert.ok(rows[1].volume > 1.5, JSON.stringify(rows));
    await page.getByRole("button", { name: "Just listening" }).click();
    await page.getByRole("dialog", { name: "Volume changed a lot" }).waitFor({ state: "detached" });

    // The matter analysis ran by itself: the panel shows the summary, the found court and names.
    await page.getByRole("button", { name: "Matter", exact: true }).click();
    const panel = page.getByRole("complementary", { name: "Matter details" });
    await panel.locator("[data-matter-summary]").filter({ hasText: "A committal mention in R v Jones." }).waitFor({ timeout: 30000 });
    await panel.getByText("Ms Lee", { exact: true }).waitFor();
    assert.equal(await panel.getByRole("textbox", { name: "Court", exact: true }).inputValue(), "District Court of Queensland");
    const meta = JSON.parse((await record(page)).caseMetadata);
    assert.equal(meta.court, "District Court of Queensland");
    assert.deepEqual(meta.locations, ["Ipswich"]);
    // The title is written by the same analysis, in a write of its own that may land a little later.
    let title = (await record(page)).caseTitle;
    for (let i = 0; i < 100 && title !== "R v Jones"; i++) {
      await page.waitForTimeout(100);
      title = (await record(page)).caseTitle;
    }
    assert.equal(title, "R v Jones");
    // The checkpoint stored before the analysis survived its review update.
    assert.deepEqual(JSON.parse((await record(page)).checkpointsJson).map((c) => c.id), ["cp1"]);
    await panel.getByRole("button", { name: "Close matter panel" }).click();

    // A built-in cleanup recipe: previewed, then applied to the stored words.
    await page.locator("button", { hasText: /^\s*Tools\s*$/ }).first().click();
    const tools = page.getByRole("complementary", { name: "Proofreader tools" });
    await tools.getByRole("tab", { name: "Text cleanup" }).click();
    await tools.getByRole("combobox").selectOption("builtin/court-honorifics");
    await tools.locator('[data-preview="after"]').filter({ hasText: /^Your Honour the Crown/ }).waitFor();
    await tools.getByRole("button", { name: "Apply recipe" }).click();
    await page.waitForFunction(
      async ([id]) => {
        const r = await (await fetch(window.__ZEL_HOST__.base + "/ipc/get_transcript", { method: "POST", body: JSON.stringify({ id }) })).json();
        return JSON.parse(r.body.rawJson || "[]").slice(0, 2).map((w) => w.word).join(" ") === "Your Honour";
      },
      [g.id],
      { polling: 250, timeout: 15000 },
    );
    await tools.getByRole("button", { name: "Close", exact: true }).click();

    // The insights drawer jumps half a second before its checkpoint.
    await palette(page, "Toggle insights drawer");
    const drawer = page.getByRole("complementary", { name: "Review Insights" });
    await drawer.getByText("Witness called").click();
    await page.waitForFunction(() => {
      const a = document.querySelector("audio");
      return a && Math.abs(a.currentTime - 2.5) < 0.05;
    }, null, { timeout: 10000 });

    // The time in the file name becomes the scheduled start.
    await page.getByRole("dialog", { name: "Recording Time Detected" }).getByText("03/15/2024, 09:30:00").waitFor();
    await page.getByRole("button", { name: "Set Start Time" }).click();
    await page.waitForFunction(
      async ([id]) => {
        const r = await (await fetch(window.__ZEL_HOST__.base + "/ipc/get_transcript", { method: "POST", body: JSON.stringify({ id }) })).json();
        return r.body.scheduledStartAt === "2024-03-15T09:30:00.000Z";
      },
      [g.id],
      { polling: 250, timeout: 15000 },
    );

    // Within the same session the gate does not ask again.
    await page.reload();
    await page.locator('[data-proofreader-unified-transcript="true"]').waitFor({ timeout: 20000 });
    assert.equal(await page.getByRole("dialog", { name: "Name each channel" }).count(), 0);
    await page.close();
  });
});
