// A large window over the page showing which peaks each channel layer of the header's waveform uses.
import { useEffect, useState } from "react";
import { copyTextToClipboard } from "../lib/clipboard";
import { useEscape } from "../shell/keys";
import { DASH, WAITING_FOR_SNAPSHOT } from "./constants";

export interface WaveformSnapshotChannel {
  channelIndex: number;
  label?: string;
  peakSource?: string;
  volume?: number;
  path?: string;
  peakFetch?: { ok: boolean; error?: string } | null;
  peaks?: { bins?: number; durationSec?: number; meanHalfEnvelope?: number } | null;
}

export interface WaveformSnapshot {
  transcriptId?: string;
  filename?: string;
  capturedAtIso?: string;
  notes?: string[];
  compositeOverlayLayerCount?: number;
  mixPeaks?: { bins?: number } | null;
  channels?: WaveformSnapshotChannel[];
  channelVolumeRms?: { seriesCount: number; byChannel: { ch: number; rmsBins: number }[] } | null;
  [key: string]: unknown;
}

const lastComponent = (p: string) => p.split(/[\\/]/).pop() ?? p;
const fetchText = (f: WaveformSnapshotChannel["peakFetch"]) => (!f ? DASH : f.ok ? "ok" : f.error || "err");
const fixed = (v: number | undefined, n: number) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(n) : DASH);

type Tab = "Overview" | "Channels" | "Raw JSON";

export function WaveformInspector({ snapshot }: { snapshot?: WaveformSnapshot | null }) {
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<Tab>("Overview");
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    if (!snapshot) setOpen(false);
  }, [snapshot]);
  useEffect(() => {
    if (!open) return;
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.body.style.overflow = overflow;
    };
  }, [open]);
  useEscape(() => setOpen(false), open);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(t);
  }, [copied]);

  const json = snapshot ? JSON.stringify(snapshot, null, 2) : "";
  const channels = snapshot?.channels ?? [];

  return (
    <div className="text-sm">
      <p>
        Inspect composite waveform inputs (<code>channelPeakLayers</code>, peak sources, mixer gain). Opens a large window so JSON and tables are easy to read.
      </p>
      <button
        type="button"
        className="mt-2 rounded border px-2 py-1"
        disabled={!snapshot}
        onClick={() => {
          setTab("Overview");
          setOpen(true);
        }}
      >
        {snapshot ? `Transcript ${snapshot.transcriptId ?? ""} · ${snapshot.filename ?? ""} · ${snapshot.capturedAtIso ?? ""}` : WAITING_FOR_SNAPSHOT}
      </button>
      {open && snapshot && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60">
          <button type="button" aria-label="Close inspector" className="absolute inset-0 cursor-default" onClick={() => setOpen(false)} />
          <div role="dialog" aria-label="Peaks & composite waveform" className="relative flex h-[90vh] w-[90vw] flex-col rounded-lg bg-card p-4 shadow-xl">
            <div className="flex items-start justify-between">
              <h2 className="font-semibold">
                Peaks &amp; composite waveform{" "}
                <span className="text-xs font-normal text-muted-foreground">
                  {snapshot.transcriptId} {snapshot.filename} · Esc to close
                </span>
              </h2>
              <button type="button" onClick={() => setOpen(false)}>
                Close
              </button>
            </div>
            <div role="tablist" className="mt-2 flex gap-2">
              {(["Overview", "Channels", "Raw JSON"] as Tab[]).map((t) => (
                <button key={t} type="button" role="tab" aria-selected={tab === t} className={`rounded px-2 py-1 ${tab === t ? "bg-muted" : ""}`} onClick={() => setTab(t)}>
                  {t}
                </button>
              ))}
            </div>
            <div className="mt-3 flex-1 overflow-auto">
              {tab === "Overview" && (
                <div className="space-y-2">
                  <h3 className="font-medium">What you are inspecting</h3>
                  <p>
                    Each channel layer of the composite waveform draws one recorder channel scaled by its mixer gain. Its peaks come from the transcript&apos;s stored channel peaks
                    (&quot;precomputed_db&quot;) or were decoded in the page because stored bins were missing (&quot;client_fetch&quot;). Level hints come from the channel volume
                    analysis.
                  </p>
                  {snapshot.notes && snapshot.notes.length > 0 && (
                    <>
                      <h3 className="font-medium">Hints</h3>
                      <ul className="list-disc pl-5">
                        {snapshot.notes.map((n, i) => (
                          <li key={i}>{n}</li>
                        ))}
                      </ul>
                    </>
                  )}
                  <button
                    type="button"
                    className="rounded border px-2 py-1"
                    onClick={() => void copyTextToClipboard(json).then(() => setCopied(true), () => {})}
                  >
                    {copied ? "Copied" : "Copy full JSON"}
                  </button>
                  <p>
                    Overlay layers: {snapshot.compositeOverlayLayerCount ?? DASH} · mix bins: {snapshot.mixPeaks?.bins ?? DASH}
                  </p>
                </div>
              )}
              {tab === "Channels" && (
                <div>
                  <table className="w-full text-xs">
                    <thead>
                      <tr>
                        {["Ch", "Label", "peakSource", "vol", "fetch", "bins", "dur (s)", "mean env", "file"].map((h) => (
                          <th key={h} className="text-left">
                            {h}
                          </th>
                        ))}
                      </tr>
                    </thead>
                    <tbody>
                      {channels.map((c) => (
                        <tr key={c.channelIndex}>
                          <td>{c.channelIndex}</td>
                          <td>{c.label ?? DASH}</td>
                          <td>{c.peakSource ?? DASH}</td>
                          <td>{fixed(c.volume, 2)}</td>
                          <td>{fetchText(c.peakFetch)}</td>
                          <td>{c.peaks?.bins ?? DASH}</td>
                          <td>{fixed(c.peaks?.durationSec, 2)}</td>
                          <td>{typeof c.peaks?.meanHalfEnvelope === "number" ? c.peaks.meanHalfEnvelope.toExponential(3) : DASH}</td>
                          <td title={c.path}>{c.path ? lastComponent(c.path) : DASH}</td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                  {snapshot.channelVolumeRms && (
                    <p className="mt-2 text-xs">
                      channel_volume_data: {snapshot.channelVolumeRms.seriesCount} series ·{" "}
                      {snapshot.channelVolumeRms.byChannel.map((b) => `ch${b.ch}=${b.rmsBins} bins`).join(", ")}
                    </p>
                  )}
                </div>
              )}
              {tab === "Raw JSON" && <pre className="text-xs">{json}</pre>}
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
