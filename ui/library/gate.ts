// The wait before the proofreader opens: checks readiness every 2.5 s, asks the native side for
// missing peaks, keeps an activity log, and navigates by itself once everything is there.
import { enqueueWaveformPeaksForTranscript, computeAndSaveAllChannelPeaks } from "../api/peaks";
import { getTranscript } from "../api/transcripts";
import type { TranscriptRecord } from "../api/types";
import { clockTime } from "../lib/timeText";
import { channelPathsOf, checkProofreaderReadiness, pickDecodableAudioPath, type ProofreaderReadiness } from "./readiness";
import { TEXT } from "./texts";

const GATE_CHECK_MS = 2500;
const GATE_HINT_AFTER_MS = 60_000;
const MAX_GATE_LINES = 15;
const PERMANENT_PEAK_ERRORS = [
  "avi video files are not supported",
  "not supported for waveform",
  "no readable audio file on disk for waveform peaks",
];

export interface GateState {
  open: boolean;
  readiness: ProofreaderReadiness | null;
  startedAt: number;
  hintShown: boolean;
  hint: string;
  lines: string[];
}

export interface GateHost {
  navigate(path: string, state?: { tabLabel?: string }): void;
  setBanner(text: string | null): void;
  setOpeningId(id: string | null): void;
  /** The row of the library's list, used when the record cannot be read. */
  listRow(id: string): TranscriptRecord | undefined;
  onChange(state: GateState): void;
}

function permanentPeaksError(error: string): boolean {
  const lower = error.toLowerCase();
  return PERMANENT_PEAK_ERRORS.some((p) => lower.includes(p));
}

export function readinessPercent(r: Pick<ProofreaderReadiness, "hasText" | "hasWaveformPeaks" | "hasChannelData" | "isTRM">): number {
  const got = Number(r.hasText) + Number(r.hasWaveformPeaks) + Number(r.isTRM && r.hasChannelData);
  return Math.min(100, Math.round((100 * got) / (r.isTRM ? 3 : 2)));
}

function signature(r: ProofreaderReadiness): string {
  const t = r.transcript;
  const len = (v: unknown) => (typeof v === "string" ? v.length : 0);
  return `${r.hasText}|${r.hasWaveformPeaks}|${r.hasChannelData}|${r.isTRM}|${t.status}|${len(t.channelFiles)}|${len(t.stepResults)}`;
}

export class ProofreaderGate {
  private state: GateState = { open: false, readiness: null, startedAt: 0, hintShown: false, hint: "", lines: [] };
  private timer: ReturnType<typeof setTimeout> | null = null;
  private mixMarker: string | null = null;
  private channelMarker: string | null = null;
  private lastSignature = "";
  private currentId: string | null = null;
  // Bumped by every reset, so a check still under way for an earlier wait cannot act.
  private generation = 0;

  constructor(private readonly host: GateHost) {}

  get snapshot(): GateState {
    return this.state;
  }

  private update(patch: Partial<GateState>): void {
    this.state = { ...this.state, ...patch };
    this.host.onChange(this.state);
  }

  private addLine(text: string): void {
    this.update({ lines: [...this.state.lines, `[${clockTime()}] ${text}`].slice(-MAX_GATE_LINES) });
  }

  reset(): void {
    this.generation++;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.mixMarker = null;
    this.channelMarker = null;
    this.lastSignature = "";
    this.currentId = null;
    this.update({ open: false, readiness: null, startedAt: 0, hintShown: false, hint: "", lines: [] });
  }

  /** Ends any wait without touching the page (the page is going away). */
  dispose(): void {
    this.generation++;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private goTo(id: string, t: TranscriptRecord, withLabel: boolean): void {
    const tabLabel = typeof t.caseTitle === "string" && t.caseTitle ? t.caseTitle : t.filename;
    if (withLabel) this.host.navigate(`/transcripts/${id}`, { tabLabel });
    else this.host.navigate(`/transcripts/${id}`);
  }

  async requestMissingPeaks(id: string, transcript: TranscriptRecord, r: ProofreaderReadiness, force: boolean): Promise<void> {
    if (force) {
      this.mixMarker = null;
      this.channelMarker = null;
    }
    if (!r.hasText) return;
    if (!r.hasWaveformPeaks && this.mixMarker !== id) {
      const path = pickDecodableAudioPath(transcript);
      if (path) {
        this.mixMarker = id;
        this.addLine(TEXT.gateRequestingPeaks);
        try {
          const answer = (await enqueueWaveformPeaksForTranscript(id, path)) as {
            scheduled?: boolean;
            alreadyHasPeaks?: boolean;
            bins?: number;
            error?: string | null;
          } | null;
          if (answer?.alreadyHasPeaks) {
            this.addLine(`Waveform peaks already cached (${answer.bins ?? "?"} bins).`);
          } else if (!answer?.scheduled) {
            const error = answer?.error || "unknown";
            if (!permanentPeaksError(error)) this.mixMarker = null;
            this.addLine(TEXT.gateMixPeaksError(error.slice(0, 200)));
          }
        } catch (e) {
          console.warn("[TranscriptsList] enqueueWaveformPeaksForTranscript failed", e);
          this.mixMarker = null;
        }
      }
    }
    if (r.isTRM && !r.hasChannelData && this.channelMarker !== id) {
      try {
        const paths = channelPathsOf(transcript.channelFiles);
        if (paths.length > 0) {
          this.channelMarker = id;
          this.addLine(TEXT.gateComputingChannels(paths.length));
          const label = `[zel:waveform][fe] computeAndSaveAllChannelPeaks:${id}`;
          const generation = this.generation;
          console.time(label);
          computeAndSaveAllChannelPeaks(id, paths, 1500)
            // Stored: the wait need not last until the next regular check.
            .then(() => this.checkNow(id, generation))
            .catch((e) => {
              console.warn("[TranscriptsList] computeAndSaveAllChannelPeaks failed", e);
              if (this.channelMarker === id) this.channelMarker = null;
            })
            .finally(() => console.timeEnd(label));
        }
      } catch (e) {
        console.warn("[TranscriptsList] computeAndSaveAllChannelPeaks scheduling failed", e);
        this.channelMarker = null;
      }
    }
  }

  async openForProofreading(id: string): Promise<void> {
    this.reset();
    this.host.setOpeningId(id);
    const generation = this.generation;
    try {
      let t: TranscriptRecord | null = null;
      try {
        t = await getTranscript(id);
      } catch {
        t = null;
      }
      t = t ?? this.host.listRow(id) ?? null;
      if (generation !== this.generation) return;
      if (!t) {
        this.host.setBanner("Transcript not found");
        this.host.setOpeningId(null);
        return;
      }
      const r = await checkProofreaderReadiness(t);
      if (generation !== this.generation) return;
      if (r.ready || r.allowOpenDespiteError) {
        this.host.setOpeningId(null);
        this.goTo(id, t, true);
        return;
      }
      this.currentId = id;
      const what = r.isTRM ? "text, waveform, and TRM per-channel data" : "text and waveform";
      this.lastSignature = signature(r);
      this.update({ open: true, readiness: r, startedAt: Date.now(), hintShown: false, hint: "", lines: [] });
      this.addLine(TEXT.gateWaiting(t.filename, what));
      await this.requestMissingPeaks(id, t, r, false);
      if (generation !== this.generation) return;
      this.schedule(id, generation);
    } catch (e) {
      if (generation !== this.generation) return;
      console.error("Failed to open transcript for proofreading:", e);
      this.host.setBanner("Failed to open transcript for proofreading");
      this.host.setOpeningId(null);
      this.reset();
    }
  }

  /** Runs the next check at once, if this wait is between two checks. */
  private checkNow(id: string, generation: number): void {
    if (generation !== this.generation || this.currentId !== id || this.timer === null) return;
    clearTimeout(this.timer);
    this.timer = null;
    void this.check(id, generation);
  }

  private schedule(id: string, generation: number): void {
    this.timer = setTimeout(() => void this.check(id, generation), GATE_CHECK_MS);
  }

  private async check(id: string, generation: number): Promise<void> {
    this.timer = null;
    if (generation !== this.generation) return;
    try {
      const t = await getTranscript(id);
      if (generation !== this.generation) return;
      if (!t) return;
      const r = await checkProofreaderReadiness(t);
      if (generation !== this.generation) return;
      if (r.ready) {
        this.reset();
        this.host.setOpeningId(null);
        this.goTo(id, t, true);
        return;
      }
      if (!this.state.hintShown && Date.now() - this.state.startedAt > GATE_HINT_AFTER_MS) {
        const parts: string[] = [];
        if (r.hasText && !r.hasWaveformPeaks) parts.push("Waveform peaks may be unavailable for this file format.");
        if (r.isTRM && !r.hasChannelData) parts.push("Per-channel TRM peaks may be unavailable for this file format.");
        if (parts.length > 0) this.update({ hint: parts.join(" "), hintShown: true });
      }
      await this.requestMissingPeaks(id, t, r, false);
      if (generation !== this.generation) return;
      const sig = signature(r);
      if (sig !== this.lastSignature) {
        this.lastSignature = sig;
        const parts = [
          r.hasText ? "transcript text ready" : "waiting for transcript text",
          r.hasWaveformPeaks ? "waveform peaks ready" : "waveform peaks pending",
        ];
        if (r.isTRM) parts.push(r.hasChannelData ? "TRM channel data ready" : "TRM channel peaks / split paths pending");
        parts.push(`job status: ${t.status}`);
        this.addLine(parts.join(" · "));
      }
      this.update({ readiness: r });
    } catch {
      // A failed check never ends the wait.
    }
    if (generation === this.generation) this.schedule(id, generation);
  }

  openAnyway(): void {
    const id = this.currentId;
    const shown = this.state.readiness?.transcript ?? null;
    this.reset();
    this.host.setOpeningId(null);
    if (!id) return;
    void (async () => {
      try {
        let t: TranscriptRecord | null = null;
        try {
          t = await getTranscript(id);
        } catch {
          t = null;
        }
        const record = t ?? shown;
        if (!record) return;
        const r = await checkProofreaderReadiness(record);
        await this.requestMissingPeaks(id, record, r, true);
      } catch (e) {
        console.warn("[TranscriptsList] open anyway: background peak jobs failed", e);
      }
    })();
    this.host.navigate(`/transcripts/${id}`);
  }

  retryPeaks(): void {
    this.mixMarker = null;
    this.channelMarker = null;
    this.update({ hint: "", hintShown: false, startedAt: Date.now() });
  }

  cancel(): void {
    this.reset();
    this.host.setOpeningId(null);
  }
}
