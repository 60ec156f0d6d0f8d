// The "Re-transcribe quiet channel" card of the tools drawer's Audio tab.
import { Loader2 } from "lucide-react";
import { useState } from "react";
import { BOOST_TOOLTIP, TRANSCRIBING } from "./constants";
import type { ChannelRow } from "./smartChannels";

export interface BoostCardProps {
  channels: ChannelRow[];
  channelIndex: number;
  onChannelIndex: (n: number) => void;
  volumePercent: number;
  onVolumePercent: (v: number) => void;
  busy: boolean;
  error: string | null;
  onBoost: () => void;
}

export function BoostCard(p: BoostCardProps) {
  const [text, setText] = useState<string | null>(null);
  return (
    <section className="space-y-2 rounded border p-3" aria-label="Re-transcribe quiet channel">
      <h3 className="font-semibold">Re-transcribe quiet channel</h3>
      <p className="text-xs">
        When a channel is too quiet, boost volume and re-run WhisperX on that track; transcript for that channel is replaced.
      </p>
      <label className="block text-sm">
        Channel{" "}
        <select disabled={p.busy} value={p.channelIndex} onChange={(e) => p.onChannelIndex(Number(e.target.value))}>
          {p.channels.map((c) => (
            <option key={c.index} value={c.index}>
              {c.label}
            </option>
          ))}
        </select>
      </label>
      <label className="block text-sm" title={BOOST_TOOLTIP}>
        Volume{" "}
        <input
          type="number"
          min={100}
          max={1000}
          step={1}
          disabled={p.busy}
          value={text ?? String(p.volumePercent)}
          onChange={(e) => {
            const raw = e.target.value;
            setText(raw);
            if (raw.trim() === "") p.onVolumePercent(100);
            else if (Number.isFinite(Number(raw))) p.onVolumePercent(Math.round(Number(raw)));
          }}
          onBlur={() => {
            setText(null);
            const v = p.volumePercent;
            p.onVolumePercent(!Number.isFinite(v) || v < 100 ? 100 : v > 1000 ? 1000 : v);
          }}
        />
        %
      </label>
      <button type="button" disabled={p.busy} onClick={p.onBoost}>
        {p.busy ? (
          <>
            <Loader2 className="inline animate-spin" size={14} /> {TRANSCRIBING}
          </>
        ) : (
          "Boost & re-transcribe"
        )}
      </button>
      {p.error && <p className="text-sm text-amber-400">{p.error}</p>}
    </section>
  );
}
