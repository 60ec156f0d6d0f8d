// Makes the README's pictures: the library, the proofreader with its waveforms and mixer, the recipes
// page and the settings, in headless Chromium at a fixed size against the browser host and fixtures.
// `node screenshots.js [OUT_DIR]` writes OUT_DIR/*.png and OUT_DIR/manifest.json (name, size, SHA-256).
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const { freshHome, startBrowserHost, stopProcess, launchChromium, openShell, callFromPage } = require("./harness.js");

const SIZE = { width: 1280, height: 800 };
const SHOTS = ["library", "proofreader", "recipes", "settings"];

// Three finished hearings in the library, made from tones with a few words each.
async function fillLibrary(page, dir) {
  const hearings = [
    ["Hearing 2026-03-02 courtroom 4.wav", 330, ["Judge", "Counsel"]],
    ["Motion to suppress.wav", 440, ["Judge", "Witness"]],
    ["Sentencing day 2.wav", 550, ["Clerk", "Judge"]],
  ];
  for (const [name, freq, speakers] of hearings) {
    const wav = path.join(dir, name);
    const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `sine=frequency=${freq}:duration=6`, "-ar", "16000", wav]);
    if (made.status !== 0) throw new Error(`ffmpeg: ${made.stderr}`);
    const created = await callFromPage(page, "process_audio_files", {
      request: { files: [wav], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: false },
    });
    if (!created.ok) throw new Error(JSON.stringify(created));
    const words = ["All", "rise", "please", "be", "seated"].map((word, i) => ({
      word, start: i * 0.8, end: i * 0.8 + 0.6, speaker: speakers[i < 2 ? 0 : 1], tokenOrigin: "whisperx",
    }));
    const text = words.map((w) => w.word).join(" ");
    for (const [cmd, args] of [
      ["update_transcript_data", { id: created.body, fullText: text, rawJson: JSON.stringify(words), renderedText: text }],
      ["update_transcript_status", { id: created.body, status: "COMPLETED" }],
    ]) {
      const r = await callFromPage(page, cmd, args);
      if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r)}`);
    }
  }
  // The peaks jobs of intake finish before the picture, so no row shows work in progress.
  for (const t of (await callFromPage(page, "get_all_transcripts")).body) {
    for (let i = 0; i < 600; i++) {
      const p = await callFromPage(page, "get_waveform_peaks", { transcriptId: t.id });
      if (p.ok && p.body && Array.isArray(p.body.min) && p.body.min.length > 0) break;
      await page.waitForTimeout(100);
    }
  }
}

// Waits until the page has stopped changing: two frames apart with the same pixels.
async function settled(page) {
  let last = null;
  for (let i = 0; i < 50; i++) {
    const shot = await page.screenshot();
    if (last && shot.equals(last)) return shot;
    last = shot;
    await page.waitForTimeout(300);
  }
  return last;
}

async function makeScreenshots(outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const home = freshHome("zel-shots-");
  let host, context;
  try {
    host = await startBrowserHost(home);
    context = await launchChromium(home, ["--force-device-scale-factor=1", "--hide-scrollbars", "--font-render-hinting=none"]);
    const page = await openShell(context, host);
    await page.setViewportSize(SIZE);
    await page.emulateMedia({ reducedMotion: "reduce" });
    await fillLibrary(page, home.dir);
    const shots = {};
    const take = async (name, route, ready) => {
      await page.goto(`${host.origin}${route}`);
      await page.locator("[data-app-frame]").waitFor({ timeout: 20000 });
      await ready();
      await page.mouse.move(0, SIZE.height - 1);
      // No caret or focus ring in the picture.
      await page.evaluate(() => document.activeElement && document.activeElement.blur && document.activeElement.blur());
      shots[name] = await settled(page);
    };
    await take("library", "/transcripts", () => page.locator("[data-transcript-row]").nth(2).waitFor());
    await take("proofreader", "/transcripts/__zel_browser_sample__", async () => {
      await page.locator("[data-speaker-chip]").first().waitFor({ timeout: 30000 });
      await page.locator("[data-waveform='composite']").first().waitFor();
      await page.locator("[data-level-meter]").first().waitFor();
      // The channels get names, as a user does on first opening.
      const naming = page.getByRole("dialog", { name: "Name each channel" });
      await naming.waitFor({ timeout: 10000 });
      const names = ["Judge", "Counsel", "Witness", "Clerk"];
      for (let i = 0; i < names.length; i++) await naming.locator("input").nth(i).fill(names[i]);
      await naming.getByRole("button", { name: "Continue proofreading" }).click();
      await naming.waitFor({ state: "detached" });
    });
    await take("recipes", "/recipes", () => page.locator('[data-screen]').first().waitFor());
    await take("settings", "/settings/transcripts", () => page.locator('[data-screen]').first().waitFor());
    const manifest = {};
    for (const name of SHOTS) {
      const file = `${name}.png`;
      fs.writeFileSync(path.join(outDir, file), shots[name]);
      manifest[file] = { width: SIZE.width, height: SIZE.height, sha256: crypto.createHash("sha256").update(shots[name]).digest("hex") };
    }
    fs.writeFileSync(path.join(outDir, "manifest.json"), JSON.stringify(manifest, null, 2) + "\n");
    return manifest;
  } finally {
    if (context) await context.close();
    await stopProcess(host && host.proc);
    home.remove();
  }
}

module.exports = { makeScreenshots, SHOTS, SIZE };

if (require.main === module) {
  const out = path.resolve(process.argv[2] || path.join(__dirname, "../../docs/screenshots"));
  makeScreenshots(out).then(
    (m) => console.log(`wrote ${Object.keys(m).length} pictures and manifest.json to ${out}`),
    (e) => { console.error(e); process.exit(1); },
  );
}
