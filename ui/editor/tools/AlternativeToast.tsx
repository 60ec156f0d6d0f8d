// The "New transcription ready" notice: adopt, view or dismiss a fresh alternative wording.
import { Check, X } from "lucide-react";
import { ALT_RANGE_SEPARATOR } from "./constants";
import type { AltToast } from "./useAlternatives";

export interface AlternativeToastProps {
  toast: AltToast | null;
  error?: string | null;
  onUse: (id: string) => void;
  onView: (id: string) => void;
  onDismiss: (id: string) => void;
  onClose: () => void;
}

export function AlternativeToast({ toast, error, onUse, onView, onDismiss, onClose }: AlternativeToastProps) {
  if (!toast) return null;
  return (
    <div role="status" className="fixed bottom-4 right-4 z-[65] w-80 rounded-lg border bg-popover text-popover-foreground p-3 text-sm shadow-lg">
      <div className="flex items-start justify-between">
        <strong>New transcription ready</strong>
        <button type="button" title="Dismiss" aria-label="Dismiss" onClick={() => onDismiss(toast.id)}>
          <X size={14} />
        </button>
      </div>
      <p className="line-clamp-3">{toast.text || "(no words recognised)"}</p>
      <p className="text-xs text-muted-foreground">
        {toast.range.start.toFixed(1)}
        {ALT_RANGE_SEPARATOR}
        {toast.range.end.toFixed(1)}s
      </p>
      {error && <p className="text-xs text-amber-400">{error}</p>}
      <div className="mt-2 flex gap-2">
        <button type="button" className="flex items-center gap-1" onClick={() => onUse(toast.id)}>
          <Check size={14} /> Use this wording
        </button>
        <button
          type="button"
          onClick={() => {
            onView(toast.id);
            onClose();
          }}
        >
          View below
        </button>
      </div>
    </div>
  );
}
