// What the audio probe says about a recorder file: format, streams and tags.
import { useEffect, useState } from "react";
import { ffprobeAudio } from "../api/audio";
import { formatProbeDuration } from "../lib/timeText";
import { formatBitrate, formatFileSize } from "./formats";

interface ProbeStream {
  index?: number;
  codec_name?: string;
  sample_rate?: string | number;
  channels?: number;
  channel_layout?: string;
}
interface ProbeAnswer {
  format?: { format_name?: string; duration?: string | number; size?: string | number; bit_rate?: string | number; tags?: Record<string, unknown> };
  streams?: ProbeStream[];
}

export function TrmMetadataPanel({ trmFilePath }: { trmFilePath?: string | null }) {
  const [probe, setProbe] = useState<ProbeAnswer | null>(null);
  const [loading, setLoading] = useState(false);
  const [failed, setFailed] = useState(false);
  const [shown, setShown] = useState(false);

  useEffect(() => {
    if (!trmFilePath) return;
    let live = true;
    setLoading(true);
    setFailed(false);
    setProbe(null);
    ffprobeAudio(trmFilePath)
      .then((a) => live && setProbe((a ?? {}) as ProbeAnswer))
      .catch((e) => {
        console.error("Failed to load TRM metadata:", e);
        if (live) setFailed(true);
      })
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [trmFilePath]);

  if (!trmFilePath) return null;
  const f = probe?.format ?? {};
  const streams = probe?.streams ?? [];
  const num = (v: unknown) => (typeof v === "number" ? v : typeof v === "string" && v !== "" ? Number(v) : NaN);
  const dash = (v: unknown) => (v === undefined || v === null || v === "" ? "--" : String(v));

  return (
    <section className="text-sm" aria-label="TRM File Metadata">
      <div className="flex items-center justify-between">
        <h3 className="font-medium">
          TRM File Metadata {loading && <span className="text-xs text-muted-foreground">(loading...)</span>}
        </h3>
        <button type="button" className="text-xs underline" onClick={() => setShown((s) => !s)}>
          {shown ? "Hide" : "Show"}
        </button>
      </div>
      {failed && <p className="text-red-600">Failed to load audio metadata</p>}
      {shown && probe && (
        <div className="mt-2 space-y-3">
          <div>
            <h4 className="text-xs font-medium">Format Information</h4>
            <dl className="grid grid-cols-2 gap-x-2 text-xs">
              <dt>Format</dt>
              <dd>{dash(f.format_name)}</dd>
              <dt>Duration</dt>
              <dd>{formatProbeDuration(f.duration)}</dd>
              <dt>File Size</dt>
              <dd>{formatFileSize(f.size === undefined ? undefined : num(f.size))}</dd>
              <dt>Bitrate</dt>
              <dd>{formatBitrate(f.bit_rate === undefined ? undefined : num(f.bit_rate))}</dd>
            </dl>
          </div>
          <div>
            <h4 className="text-xs font-medium">Audio Streams ({streams.length})</h4>
            {streams.map((s, i) => (
              <div key={i} className="text-xs">
                <span>Stream {s.index ?? i}</span> <span>{s.codec_name ? s.codec_name.toUpperCase() : "Unknown"}</span>
                <div>Sample Rate: {s.sample_rate !== undefined && Number.isFinite(num(s.sample_rate)) ? `${num(s.sample_rate) / 1000} kHz` : "--"}</div>
                <div>Channels: {dash(s.channels)}</div>
                {s.channel_layout && <div>Layout: {s.channel_layout}</div>}
              </div>
            ))}
          </div>
          {f.tags && Object.keys(f.tags).length > 0 && (
            <div>
              <h4 className="text-xs font-medium">Metadata Tags</h4>
              {Object.entries(f.tags).map(([k, v]) => (
                <div key={k} className="text-xs">
                  {k.replace(/_/g, " ")}: {String(v)}
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </section>
  );
}
