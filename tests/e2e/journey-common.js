// Pieces both journey tests share: the answerer of the native file choosers, the four-channel
// recorder fixture, reading back exported files and comparing records.
const { execFile, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { ZEL_BIN } = require("./harness.js");

const ANSWERER = process.env.ZEL_DIALOG_ANSWERER || path.join(path.dirname(ZEL_BIN), "zel-dialog-answerer.so");

// What a program run needs so that its file choosers are answered: saves land in `saveDir`.
function dialogEnv(display, saveDir) {
  return { DISPLAY: display, GTK_MODULES: ANSWERER, ZEL_DIALOG_SAVE_DIR: saveDir, NO_AT_BRIDGE: "1" };
}

// A recorder file: four channels of `seconds`, each its own tone, channel 2 quiet, AAC in ADTS.
function writeRecorderFixture(file, seconds = 8) {
  const tone = (f) => ["-f", "lavfi", "-i", `sine=f=${f}:r=16000:d=${seconds}`];
  execFileSync("ffmpeg", [
    "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
    ...tone(440), ...tone(550), ...tone(660), ...tone(880),
    "-filter_complex",
    "[0:a]volume=0.5[a0];[1:a]volume=0.02[a1];[2:a]volume=0.3[a2];[3:a]volume=0.3[a3];" +
      "[a0][a1][a2][a3]join=inputs=4:channel_layout=4.0:map=0.0-FL|1.0-FR|2.0-FC|3.0-BC[out]",
    "-map", "[out]", "-c:a", "aac", "-b:a", "96k", "-f", "adts", file,
  ]);
  return file;
}

// Resolves with the text LibreOffice reads out of a Word document (slow: start it early, await it late).
function docxText(file, scratch) {
  const out = fs.mkdtempSync(path.join(scratch, "docx-"));
  const args = [`-env:UserInstallation=file://${out}/profile`, "--headless", "--convert-to", "txt:Text (encoded):UTF8", "--outdir", out, file];
  return new Promise((resolve, reject) => {
    execFile("soffice", args, { timeout: 120000 }, (e, stdout, stderr) => {
      if (e) return reject(new Error(`soffice failed: ${e.message}\n${stderr}`));
      const txt = path.join(out, path.basename(file).replace(/\.docx$/, ".txt"));
      resolve(fs.readFileSync(txt, "utf8").replace(/^\uFEFF/, ""));
    });
  });
}

// What must survive a package's round trip: the words with their times and speakers, the speakers,
// the channels and the review state.
function essentials(rec) {
  const words = JSON.parse(rec.rawJson || "[]").map((w) => ({
    word: w.word, start: w.start, end: w.end, speaker: w.speaker ?? null,
  }));
  // A package carries the channel files and their peaks; the names given to channels stay behind.
  return {
    words,
    speakers: [...new Set(words.map((w) => w.speaker))],
    channelCount: rec.channelFiles ? (JSON.parse(rec.channelFiles).channelPaths || []).length : 0,
    channelPeaks: rec.channelPeaksJson ? Object.keys(JSON.parse(rec.channelPeaksJson)).sort() : [],
    paragraphs: rec.paragraphsJson ? JSON.parse(rec.paragraphsJson).length : 0,
    review: { reviewerStatus: rec.reviewerStatus ?? null, progressPercent: rec.progressPercent ?? null, checkpoints: rec.checkpointsJson ?? null },
  };
}

module.exports = { ANSWERER, dialogEnv, writeRecorderFixture, docxText, essentials };
