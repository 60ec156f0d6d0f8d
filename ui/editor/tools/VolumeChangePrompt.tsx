// The offer to transcribe a channel again after its volume was saved: a dialog for big changes, a notice for small ones.
import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import type { ChannelRow } from "./smartChannels";

export const VOLUME_PROMPT_THRESHOLD = 40;
export const VOLUME_TOAST_MS = 7000;

export interface VolumeReport {
  channelIndex: number;
  fromVolume: number;
  toVolume: number;
  deltaPercent: number;
}

export interface VolumeOffer {
  channelIndex: number;
  channelLabel: string;
  gainPercent: number;
  deltaPercent: number;
}

export function buildVolumeOffer(report: VolumeReport, channels: ChannelRow[]): VolumeOffer {
  const label = channels.find((c) => c.index === report.channelIndex)?.label?.trim();
  const gain = Math.round(report.toVolume * 100);
  return {
    channelIndex: report.channelIndex,
    channelLabel: label || `Channel ${report.channelIndex + 1}`,
    gainPercent: Math.min(300, Math.max(1, Number.isFinite(gain) ? gain : 100)),
    deltaPercent: report.deltaPercent,
  };
}

export interface VolumeChangePromptProps {
  open: boolean;
  channelLabel: string;
  gainPercent: number;
  deltaPercent: number;
  onJustListening: () => void;
  onRetranscribe: () => void;
}

export function VolumeChangePrompt(p: VolumeChangePromptProps) {
  if (!p.open) return null;
  return createPortal(
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-black/50">
      <div role="dialog" aria-modal="true" aria-labelledby="volume-prompt-title" className="w-96 rounded-lg bg-white p-4 shadow-xl">
        <h2 id="volume-prompt-title" className="font-semibold">
          Volume changed a lot
        </h2>
        <p>
          {p.channelLabel} changed by {Math.round(p.deltaPercent)}%. Current gain is {Math.round(p.gainPercent)}%.
        </p>
        <p>Want to re-transcribe this bit with the updated channel volume?</p>
        <div className="mt-3 flex justify-end gap-2">
          <button type="button" onClick={p.onJustListening}>
            Just listening
          </button>
          <button type="button" className="font-semibold" onClick={p.onRetranscribe}>
            Retranscribe
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

export interface VolumeSavedToastProps {
  open: boolean;
  channelLabel: string;
  gainPercent: number;
  onDismiss: () => void;
  onRetranscribe: () => void;
}

export function VolumeSavedToast(p: VolumeSavedToastProps) {
  if (!p.open) return null;
  return (
    <div role="status" className="fixed right-4 top-28 z-[62] w-80 rounded-lg border bg-white p-3 text-sm shadow-lg">
      <p>Volume saved for {p.channelLabel}</p>
      <p>You can retranscribe this bit with {Math.round(p.gainPercent)}% gain.</p>
      <div className="mt-2 flex justify-end gap-2">
        <button type="button" onClick={p.onDismiss}>
          Just listening
        </button>
        <button type="button" onClick={p.onRetranscribe}>
          Retranscribe
        </button>
      </div>
    </div>
  );
}

/**
 * The page's side of the offer: a fader report waits for the next successful save of the channel
 * configuration, then opens the dialog or the notice.
 */
export function useVolumeOffer(opts: {
  channels: ChannelRow[];
  promptEnabled: boolean;
  retranscribe: (channelIndex: number, gainPercent: number) => void;
}) {
  const pending = useRef<VolumeReport | null>(null);
  const [prompt, setPrompt] = useState<VolumeOffer | null>(null);
  const [toast, setToast] = useState<VolumeOffer | null>(null);
  const latest = useRef(opts);
  latest.current = opts;

  useEffect(() => {
    if (!toast) return;
    const id = window.setTimeout(() => setToast(null), VOLUME_TOAST_MS);
    return () => window.clearTimeout(id);
  }, [toast]);

  const onChannelVolumeCommit = useCallback((report: VolumeReport) => {
    pending.current = report;
    setPrompt(null);
    setToast(null);
  }, []);

  /** Call after every successful save of the channel configuration. */
  const onChannelConfigSaved = useCallback(() => {
    const report = pending.current;
    pending.current = null;
    if (!report || !latest.current.promptEnabled) return;
    const offer = buildVolumeOffer(report, latest.current.channels);
    if (offer.deltaPercent >= VOLUME_PROMPT_THRESHOLD) {
      setToast(null);
      setPrompt(offer);
    } else {
      setPrompt(null);
      setToast(offer);
    }
  }, []);

  const retranscribe = (offer: VolumeOffer | null) => {
    setPrompt(null);
    setToast(null);
    if (offer) latest.current.retranscribe(offer.channelIndex, offer.gainPercent);
  };

  const elements = (
    <>
      <VolumeChangePrompt
        open={!!prompt}
        channelLabel={prompt?.channelLabel ?? ""}
        gainPercent={prompt?.gainPercent ?? 0}
        deltaPercent={prompt?.deltaPercent ?? 0}
        onJustListening={() => setPrompt(null)}
        onRetranscribe={() => retranscribe(prompt)}
      />
      <VolumeSavedToast
        open={!!toast}
        channelLabel={toast?.channelLabel ?? ""}
        gainPercent={toast?.gainPercent ?? 0}
        onDismiss={() => setToast(null)}
        onRetranscribe={() => retranscribe(toast)}
      />
    </>
  );
  return { onChannelVolumeCommit, onChannelConfigSaved, prompt, toast, elements };
}
