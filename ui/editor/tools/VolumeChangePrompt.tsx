// The offer to transcribe a channel again after its volume was saved: a dialog for big changes, a notice for small ones.
import { createPortal } from "react-dom";

/** The gain the offer shows and sends: whole percent, 1 to 300. */
export const offerGainPercent = (gain: number) => Math.min(300, Math.max(1, Math.round(Number.isFinite(gain) ? gain : 100)));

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
      <div role="dialog" aria-modal="true" aria-labelledby="volume-prompt-title" className="w-96 rounded-lg bg-popover text-popover-foreground p-4 shadow-xl">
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
    <div role="status" className="fixed right-4 top-28 z-[62] w-80 rounded-lg border bg-popover text-popover-foreground p-3 text-sm shadow-lg">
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
