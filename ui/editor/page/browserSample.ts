// The built-in sample transcript that opens without the native side (the library's sample entry).
import type { PagePeaks, TranscriptRecord } from "./types";

export const BROWSER_SAMPLE_ID = "__zel_browser_sample__";
export const SAMPLE_AUDIO = "proofreader-sample.mp3";
const BINS = 1500;
const DURATION = 5;

function channelPeaks(ch: number): { bins: number; duration: number; min: number[]; max: number[] } {
  const max: number[] = [];
  for (let i = 0; i < BINS; i++) {
    const t = (i / BINS) * DURATION;
    const active = Math.floor(t / 1.25) === ch ? 1 : 0.15;
    max.push(Number((active * (0.4 + 0.5 * Math.abs(Math.sin(i / 9 + ch)))).toFixed(4)));
  }
  return { bins: BINS, duration: DURATION, min: max.map((v) => -v), max };
}

export function sampleAudioUrl(): string {
  return new URL(SAMPLE_AUDIO, window.location.origin + "/").toString();
}

export function browserSampleRecord(): TranscriptRecord {
  const words = [
    { word: "Good", start: 0.2, end: 0.6, speaker: "Judge", channel: 0 },
    { word: "morning.", start: 0.6, end: 1.1, speaker: "Judge", channel: 0 },
    { word: "Thank", start: 1.4, end: 1.8, speaker: "Counsel", channel: 1 },
    { word: "you.", start: 1.8, end: 2.3, speaker: "Counsel", channel: 1 },
    { word: "Objection.", start: 2.7, end: 3.5, speaker: "Defence", channel: 2 },
    { word: "Sustained.", start: 3.9, end: 4.7, speaker: "Clerk", channel: 3 },
  ].map((w) => ({ ...w, confidence: 0.9, punctuation: "", isFiller: false, isCorrected: false, tokenOrigin: "whisperx" }));
  const paths = [0, 1, 2, 3].map(() => SAMPLE_AUDIO);
  const peaks: Record<string, unknown> = {};
  for (let c = 0; c < 4; c++) peaks[String(c)] = channelPeaks(c);
  return {
    id: BROWSER_SAMPLE_ID,
    filename: SAMPLE_AUDIO,
    status: "COMPLETED",
    createdAt: new Date(0).toISOString(),
    duration: DURATION,
    fileUrl: SAMPLE_AUDIO,
    sourceFilePath: null,
    rawJson: JSON.stringify(words),
    fullText: words.map((w) => w.word).join(" "),
    renderedText: words.map((w) => w.word).join(" "),
    wordCountInitial: words.length,
    wordCountFinal: words.length,
    channelFiles: JSON.stringify({ channelPaths: paths, allMixPath: "" }),
    channelConfig: JSON.stringify(
      paths.map((p, i) => ({ index: i, label: `Channel ${i + 1}`, path: p, enabled: true, volume: 1 })),
    ),
    channelPeaksJson: JSON.stringify(peaks),
  };
}

export function browserSamplePeaks(): PagePeaks {
  const chans = [0, 1, 2, 3].map(channelPeaks);
  const min: number[] = [];
  const max: number[] = [];
  for (let i = 0; i < BINS; i++) {
    min.push(Math.min(...chans.map((c) => c.min[i])));
    max.push(Math.max(...chans.map((c) => c.max[i])));
  }
  return { duration: DURATION, min, max };
}
