// A dismissible note that recorder files play in the page without conversion.
import { useState } from "react";

export const isTrmPath = (path: string | null | undefined) => typeof path === "string" && /\.trm$/i.test(path.trim());

const TRM_HANDLING_TEXT =
  "TRM file detected. Can play directly in browser (4-channel AAC). Will auto-convert to MP3 when sending to external APIs.";

export function DirectTrmPlaybackNotice({ filepath }: { filepath?: string | null }) {
  const [dismissed, setDismissed] = useState(false);
  if (dismissed || !isTrmPath(filepath)) return null;
  return (
    <div role="note" className="rounded border border-blue-300 bg-blue-50 p-3 text-sm text-blue-900">
      <div className="flex items-start justify-between">
        <div>
          <h4 className="font-medium">Direct TRM Playback Enabled</h4>
          <p className="text-xs">No conversion needed for listening</p>
        </div>
        <button type="button" aria-label="Dismiss" onClick={() => setDismissed(true)}>
          ×
        </button>
      </div>
      <p className="mt-1 text-xs">{TRM_HANDLING_TEXT}</p>
      <ul className="mt-1 text-xs">
        <li>
          <strong>For playback:</strong> TRM files play directly as AAC audio (no conversion delay)
        </li>
        <li>
          <strong>For transcription:</strong> Auto-converts to MP3 when sending to Replicate/Whisper APIs
        </li>
        <li>
          <strong>Multi-channel:</strong> All 4 channels available for mixing and playback
        </li>
      </ul>
    </div>
  );
}
