// The library's texts that carry typographic characters (ellipses, dashes, curly quotes, the
// non-breaking hyphen), kept in one place so that they stay exactly as shown to users.
export const TEXT = {
  queuedStarting: "Queued / starting…",
  queuedIngestion: "Queued — starting ingestion…",
  startingPipeline: "Starting pipeline…",
  encodingAudio: "Encoding / normalizing audio (often one MP3 per channel + a mix for WhisperX)",
  trmPreparingSplit: "TRM detected — preparing channel split…",
  trmSplitting: "TRM detected — splitting 4 channels into per-track audio + mix (then MP3 where needed)",

  gateTitle: "Preparing transcript for proofreading…",
  gateRequestingPeaks: "Requesting waveform peak computation…",
  gateMixPeaksError: (error: string) => `Mix waveform peaks: ${error} — open proofreader anyway or fix channel audio paths.`,
  gateComputingChannels: (n: number) => `Computing per-channel TRM waveform peaks (${n} paths)…`,
  gateWaiting: (filename: string, what: string) => `“${filename}”: waiting for ${what}…`,
  gateChannelItem: "Per‑channel TRM splits & peaks",
  gateHintTail: " — the proofreader can build waveforms on open.",
  gateOpenAnywayQuoted: "“Open anyway”",

  preparing: "Preparing…",
  qaBusy: "Q&A…",
  exportFixture: "Export web preview fixture…",
  exportingFixture: "Exporting fixture…",
  exportMenu: "Export…",
  noCost: "—",
  close: "×",

  dialogTrmTip: "TRM detected (4-channel). For per-channel control and best transcriptions, use Standard or Full Context.",
  dialogSubtitlesHint: "Use the SRT/VTT file with the same name – no transcription needed",
  dialogTrmOneHint: "TRM 4-channel: split → transcribe combined mix → per-channel waveform, volume analysis, and recheck.",
  dialogStandardHint:
    "Standard pipeline: normalize channels when needed → WhisperX → word-level timings. Fine-tune in the proofreader after import.",

  badgeTrmTooltip: "TRM — multi-channel recorder format",
  badgeTooltip: (ext: string) => `Source audio (${ext}) — may be converted to MP3 in the pipeline`,
} as const;
