// The built-in five-second, four-channel demo transcript that the proofreader shows without a database.
import { pageBase } from "../api/bridge";
import type { TranscriptRecord, WaveformPeaks } from "../api/types";

export const BROWSER_SAMPLE_ID = "__zel_browser_sample__";
const BROWSER_SAMPLE_ASSET = "proofreader-sample.mp3";
const BROWSER_SAMPLE_DURATION = 5;
const BROWSER_SAMPLE_BINS = 1500;
const BROWSER_SAMPLE_CHANNELS = 4;
const BROWSER_SAMPLE_LABELS = ["Ada", "Ben", "Cleo", "Dev"] as const;

export const isBrowserSampleId = (id: string | null | undefined): boolean => id === BROWSER_SAMPLE_ID;

export function browserSampleAudioUrl(): string {
  const origin = typeof window !== "undefined" ? window.location?.origin : undefined;
  if (!origin || origin === "null") return `${pageBase()}/${BROWSER_SAMPLE_ASSET}`;
  return new URL(BROWSER_SAMPLE_ASSET, `${origin}${pageBase()}/`).toString();
}

function browserSampleChannelPeaks(channel: number): WaveformPeaks {
  const n = BROWSER_SAMPLE_BINS;
  const min: number[] = new Array(n);
  const max: number[] = new Array(n);
  const s = 1.7 * channel;
  for (let i = 0; i < n; i++) {
    const t = (i / Math.max(1, n - 1)) * BROWSER_SAMPLE_DURATION;
    const m = 0.35 * Math.sin(2.4 * t + s) + 0.22 * Math.sin(9 * t + 2 * s) + 0.04 * (channel + 1);
    const v = Math.min(1, Math.max(0.02, Math.abs(m) + 0.06));
    min[i] = -v;
    max[i] = v;
  }
  return { bins: n, duration: BROWSER_SAMPLE_DURATION, min, max };
}

export function browserSampleMixPeaks(): WaveformPeaks {
  const channels = Array.from({ length: BROWSER_SAMPLE_CHANNELS }, (_, c) => browserSampleChannelPeaks(c));
  const bins = channels[0].min.length;
  const min: number[] = new Array(bins);
  const max: number[] = new Array(bins);
  for (let i = 0; i < bins; i++) {
    let lo = 0;
    let hi = 0;
    for (const ch of channels) {
      lo = Math.min(lo, ch.min[i]);
      hi = Math.max(hi, ch.max[i]);
    }
    min[i] = lo;
    max[i] = hi;
  }
  return { bins, duration: BROWSER_SAMPLE_DURATION, min, max };
}

const SAMPLE_WORDS = [
  { word: "Browser", start: 0.1, end: 0.55, channel: 0 },
  { word: "sample", start: 0.6, end: 1.05, channel: 0 },
  { word: "four", start: 1.2, end: 1.5, channel: 1 },
  { word: "channels", start: 1.55, end: 2.1, channel: 1 },
  { word: "waveforms", start: 2.2, end: 2.85, channel: 2 },
  { word: "overlay", start: 2.9, end: 3.5, channel: 3 },
];

export function browserSampleTranscript(): TranscriptRecord {
  const url = browserSampleAudioUrl();
  const now = new Date().toISOString();
  const channelPeaks: Record<string, WaveformPeaks> = {};
  for (let c = 0; c < BROWSER_SAMPLE_CHANNELS; c++) channelPeaks[String(c)] = browserSampleChannelPeaks(c);
  return {
    id: BROWSER_SAMPLE_ID,
    filename: BROWSER_SAMPLE_ASSET,
    status: "COMPLETED",
    createdAt: now,
    completedAt: now,
    duration: BROWSER_SAMPLE_DURATION,
    rawJson: JSON.stringify(SAMPLE_WORDS),
    fullText: SAMPLE_WORDS.map((w) => w.word).join(" "),
    fileUrl: url,
    sourceFilePath: url,
    wordCountInitial: SAMPLE_WORDS.length,
    wordCountFinal: SAMPLE_WORDS.length,
    channelFiles: JSON.stringify({ channelPaths: Array.from({ length: BROWSER_SAMPLE_CHANNELS }, () => url) }),
    channelConfig: JSON.stringify(
      Array.from({ length: BROWSER_SAMPLE_CHANNELS }, (_, index) => ({
        index,
        label: BROWSER_SAMPLE_LABELS[index] ?? `Track ${index + 1}`,
        path: url,
        enabled: true,
        volume: 1,
      })),
    ),
    channelPeaksJson: JSON.stringify(channelPeaks),
  };
}
