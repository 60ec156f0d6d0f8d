// A scripted native side for the engine's tests: the commands a recipe run calls, answering like the
// program does, over the in-page fake bridge.
import { installFakeBridge, type FakeBridge, type FakeHandler } from "../../api/bridge";
import { pad } from "../../lib/timeText";

export interface ScriptedNative {
  fake: FakeBridge;
  /** The transcript row as the writers left it. */
  row: Record<string, unknown>;
  /** Every status written, in order. */
  statuses: string[];
  /** The length of each step-results list written, in order. */
  stepResultLengths: number[];
  chunkProgress: { status: string }[][];
  ledger(): Record<string, unknown>[];
}

export interface ScriptOptions {
  settings?: Record<string, unknown>;
  durationSec?: number;
  channels?: string[];
  /** Prediction reply for a created prediction (by uploaded file name); default: succeeded with one word per segment. */
  prediction?: (fileName: string, id: string) => Record<string, unknown>;
  /** Peaks per channel path: a function of the bin's start second giving a level. */
  level?: (path: string, t: number) => number;
  /** The status a new prediction answers with (default "starting", which makes the step wait). */
  createdStatus?: string;
  overrides?: Record<string, FakeHandler>;
}

const base = (p: string) => p.slice(p.lastIndexOf("/") + 1);

export function scriptNative(opts: ScriptOptions = {}): ScriptedNative {
  const duration = opts.durationSec ?? 150;
  const channels = opts.channels ?? ["/split/ch1.mp3", "/split/ch2.mp3", "/split/ch3.mp3", "/split/ch4.mp3"];
  const row: Record<string, unknown> = { id: "t1", filename: "court.trm", status: "PROCESSING", createdAt: "2026-12-16T00:00:00Z", usageEvents: "[]" };
  const statuses: string[] = [];
  const stepResultLengths: number[] = [];
  const chunkProgress: { status: string }[][] = [];
  const predictions = new Map<string, string>();
  let created = 0;
  const prediction =
    opts.prediction ??
    ((fileName: string, id: string) => ({
      id,
      status: "succeeded",
      usage: { cost_usd: 0.01 },
      output: { segments: [{ start: 1, end: 2, speaker: "SPEAKER_00", words: [{ word: fileName, start: 1, end: 2, score: 0.9 }] }] },
    }));
  const level = opts.level ?? (() => 0);
  const set = (key: string) => (a: Record<string, unknown>) => void (row[key] = a);
  const fake = installFakeBridge({
    get_user_settings: () => ({ replicateToken: "r8_test", hfToken: "", enableChunking: true, segmentSeconds: 60, ...opts.settings }),
    get_setting: () => null,
    split_audio_channels: () => ({ all: "/split/mix.mp3", channels, dir: "/split", channelAnalysis: { ok: true }, primaryChannel: 0 }),
    concatenate_audio_files: (a) => ({ file_path: `/joined/${(a.filePaths as string[]).map(base).join("+")}`, file_size: 10 }),
    ffprobe_audio: () => ({ format: { duration: String(duration) } }),
    segment_audio_file: (a) => {
      const seconds = a.segmentSeconds as number;
      const n = Math.ceil(duration / seconds);
      const stem = base(a.filePath as string).replace(/\.\w+$/, "");
      return { dir: `/chunks/${stem}`, files: Array.from({ length: n }, (_, i) => `/chunks/${stem}/chunk_${pad(i, 3)}.mp3`), segmentSeconds: seconds };
    },
    save_audio_chunks: (a) => void (row.audioChunks = a.chunks),
    update_transcript_channel_files: (a) => void (row.channelFiles = a.channelFiles),
    update_transcript_file_url: (a) => void (row.fileUrl = a.fileUrl),
    compute_waveform_peaks_for_channel: (a) => {
      const bins = a.maxBins as number;
      const max = Array.from({ length: bins }, (_, b) => level(a.filePath as string, (b * duration) / bins));
      return { bins, duration, min: max.map((v) => -v), max };
    },
    update_transcript_channel_volume_data: (a) => void (row.channelVolumeData = a.channelVolumeData),
    update_transcript_overtalk_regions: (a) => void (row.overtalkRegions = a.overtalkRegions),
    update_transcript_activity_analysis: (a) => void (row.activityAnalysis = a.activityAnalysis),
    get_file_size: () => 4096,
    copy_file_to_uploads: (a) => `/uploads/${base(a.sourcePath as string)}`,
    upload_file_to_replicate: (a) => `https://files.test/${base(a.filePath as string)}`,
    create_replicate_prediction: (a) => {
      const id = `p${++created}`;
      predictions.set(id, base(a.audioUrl as string));
      return { id, status: opts.createdStatus ?? "starting" };
    },
    get_replicate_prediction: (a) => prediction(predictions.get(a.predictionId as string) ?? "", a.predictionId as string),
    update_transcript_chunk_progress: (a) => void chunkProgress.push(JSON.parse(a.chunkProgress as string)),
    update_transcript_status: (a) => {
      statuses.push(a.status as string);
      row.status = a.status;
    },
    update_transcript_error: (a) => {
      row.status = "ERROR";
      row.errorMessage = a.errorMessage;
    },
    update_transcript_step_results: (a) => {
      row.stepResults = a.stepResults;
      stepResultLengths.push(JSON.parse(a.stepResults as string).length);
    },
    append_transcript_timing_event: (a) => void ((row.timing ??= []) as unknown[]).push(JSON.parse(a.eventJson as string)),
    update_transcript_data: (a) => {
      row.rawJson = a.rawJson;
      row.fullText = a.fullText;
      ((row.wordWrites ??= []) as unknown[]).push(JSON.parse(a.rawJson as string).length);
    },
    update_transcript_word_counts: set("wordCounts"),
    get_transcript: () => ({ ...row }),
    update_transcript_usage_ledger: (a) => void (row.usageEvents = a.usageEvents),
    append_usage_trace_log: () => null,
    enqueue_waveform_peaks_for_transcript: set("peaksQueued"),
    save_waveform_peaks: set("joinedPeaks"),
    compute_and_save_all_channel_peaks: set("joinedChannelPeaks"),
    start_audio_prep_job: () => ({ jobId: "job1" }),
    ...opts.overrides,
  });
  return {
    fake,
    row,
    statuses,
    stepResultLengths,
    chunkProgress,
    ledger: () => JSON.parse((row.usageEvents as string) || "[]"),
  };
}
