// The dialog that asks for a name for every recorder channel before the transcript can be read.
import { useEffect, useState } from "react";

/** The bottom edge of the page's sticky header, followed while the header changes size. */
function useHeaderBottom(active: boolean): number {
  const [bottom, setBottom] = useState(0);
  useEffect(() => {
    if (!active) return;
    const header = document.querySelector("[data-app-sticky-proofreader-bar]");
    const measure = () => setBottom(header ? Math.max(0, header.getBoundingClientRect().bottom) : 0);
    measure();
    window.addEventListener("resize", measure);
    window.addEventListener("scroll", measure, true);
    const ro = typeof ResizeObserver !== "undefined" && header ? new ResizeObserver(measure) : null;
    if (ro && header) ro.observe(header);
    return () => {
      window.removeEventListener("resize", measure);
      window.removeEventListener("scroll", measure, true);
      ro?.disconnect();
    };
  }, [active]);
  return bottom;
}
import type { ChannelName } from "../editor/timing/channelNaming";

/** The gate hands back the rows it was given, each with its new label. */
export interface ChannelNamingGateProps<Row extends ChannelName> {
  open: boolean;
  channels: Row[];
  onApply: (channels: Row[]) => void;
  onSkip: () => void;
}

export function ChannelNamingGate<Row extends ChannelName>({ open, channels, onApply, onSkip }: ChannelNamingGateProps<Row>) {
  const [inputs, setInputs] = useState(() => channels.map((c) => c.label ?? ""));
  useEffect(() => setInputs(channels.map((c) => c.label ?? "")), [channels]);
  const top = useHeaderBottom(open && channels.length > 0);
  if (!open || channels.length === 0) return null;
  const ready = inputs.length === channels.length && inputs.every((v) => v.trim() !== "");
  return (
    // Covers the transcript area only: it starts below the sticky header and sits under it, so play,
    // pause and the waveform stay usable.
    <div className="fixed inset-x-0 bottom-0 z-20 flex items-start justify-center overflow-y-auto bg-background/80 p-6" style={{ top }}>
      <div role="dialog" aria-modal="false" aria-labelledby="channel-naming-title" className="w-full max-w-lg rounded-lg border bg-card p-4 shadow-lg">
        <h2 id="channel-naming-title" className="text-lg font-semibold">
          Name each channel
        </h2>
        <p className="mt-1 text-sm text-muted-foreground">
          Match each recorder track to a person or role. You can still use play/pause and the waveform in the bar above. This only blocks the transcript until you continue.
        </p>
        <div className="mt-3 space-y-2">
          {channels.map((c, i) => (
            <label key={c.index} className="block text-sm">
              <span className="text-xs font-medium">Channel {c.index + 1}</span>
              <input
                className="w-full rounded border px-2 py-1"
                value={inputs[i] ?? ""}
                placeholder={`e.g. Prosecutor, Witness ${c.index + 1}`}
                onChange={(e) => setInputs((prev) => prev.map((v, j) => (j === i ? e.target.value : v)))}
              />
            </label>
          ))}
        </div>
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded border px-3 py-1" onClick={onSkip}>
            Skip for now
          </button>
          <button
            type="button"
            className="rounded bg-primary px-3 py-1 text-primary-foreground disabled:opacity-50"
            disabled={!ready}
            onClick={() => onApply(channels.map((c, i) => ({ ...c, label: (inputs[i] ?? "").trim() || c.label })))}
          >
            Continue proofreading
          </button>
        </div>
      </div>
    </div>
  );
}
