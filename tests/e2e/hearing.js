// A hearing as a court recorder keeps it: each speaker's lines spoken by espeak-ng on that speaker's own
// channel of a four-channel recorder file (with the faint bleed of the others that room microphones
// pick up), and the speech recogniser's answer for it, with the words and their times as spoken.
// makeHearing(file, lines) writes the recording and resolves with {duration, words, whisperx}.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");

// One voice per channel: judge, prosecution, defence, witness.
const VOICES = ["en-us+m3", "en-gb+f2", "en-us+m7", "en-gb+f4"];
const RATE = 16000;
const GAP = 0.6; // seconds of silence between turns
const BLEED = 0.05; // the other channels' speech on each microphone

function seconds(file) {
  return Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file], { encoding: "utf8" }).trim());
}

// The words of a line over the time it takes, each as long as its letters make it.
function timedWords(text, start, end, speaker) {
  const words = text.split(/\s+/).filter(Boolean);
  const weights = words.map((w) => w.replace(/[^\p{L}\p{N}]/gu, "").length + 1);
  const total = weights.reduce((a, b) => a + b, 0);
  let t = start;
  return words.map((word, i) => {
    const span = ((end - start) * weights[i]) / total;
    const w = { word, start: Number(t.toFixed(3)), end: Number((t + span * 0.9).toFixed(3)), score: 0.9, speaker };
    t += span;
    return w;
  });
}

// `lines`: [[channel 0..3, text], ...] in the order spoken.
function makeHearing(file, lines) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "zel-hearing-"));
  try {
    let t = 0.8;
    const turns = lines.map(([channel, text], i) => {
      const wav = path.join(work, `line${i}.wav`);
      execFileSync("espeak-ng", ["-v", VOICES[channel], "-s", "160", "-w", wav, text]);
      const length = seconds(wav);
      const turn = { channel, text, wav, start: t, length };
      t += length + GAP;
      return turn;
    });
    const duration = Number((t + 0.8).toFixed(3));
    // Each channel: its own speaker at full level, the others faintly, over the whole length. Every
    // line feeds all four channels, so it is split four ways first.
    const inputs = turns.flatMap((u) => ["-i", u.wav]);
    const graph = [];
    turns.forEach((u, i) => graph.push(`[${i}:a]aresample=${RATE},asplit=4[s${i}c0][s${i}c1][s${i}c2][s${i}c3]`));
    for (let ch = 0; ch < 4; ch++) {
      const placed = turns.map((u, i) => {
        graph.push(`[s${i}c${ch}]volume=${u.channel === ch ? 1 : BLEED},adelay=${Math.round(u.start * 1000)}:all=1[p${i}c${ch}]`);
        return `[p${i}c${ch}]`;
      });
      graph.push(`${placed.join("")}amix=inputs=${placed.length}:normalize=0,apad=whole_dur=${duration},atrim=0:${duration}[ch${ch}]`);
    }
    graph.push("[ch0][ch1][ch2][ch3]join=inputs=4:channel_layout=4.0:map=0.0-FL|1.0-FR|2.0-FC|3.0-BC[out]");
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", ...inputs, "-filter_complex", graph.join(";"),
      "-map", "[out]", "-c:a", "aac", "-b:a", "96k", "-f", "adts", file]);
    const segments = turns.map((u) => {
      const speaker = `SPEAKER_0${u.channel}`;
      // espeak-ng leaves a little silence after the last word.
      const end = u.start + Math.max(0.3, u.length - 0.15);
      return { start: Number(u.start.toFixed(3)), end: Number(end.toFixed(3)), text: ` ${u.text}`, speaker, words: timedWords(u.text, u.start, end, speaker) };
    });
    const words = segments.flatMap((s) => s.words);
    return { duration, words, whisperx: { detected_language: "en", segments } };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

module.exports = { makeHearing };
