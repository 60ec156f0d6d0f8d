// The card that offers the time found in the recording's file name as the transcript's start.
import { useState } from "react";
import { formatRecordingTime, shouldOfferRecordingTime, type ParsedRecordingTime } from "./recordingTime";

export interface RecordingTimePromptProps {
  parsedTime: ParsedRecordingTime;
  currentStartTime?: string | null;
  onAccept: (isoUtc: string) => void;
  onDismiss: () => void;
}

export function RecordingTimePrompt({ parsedTime, currentStartTime, onAccept, onDismiss }: RecordingTimePromptProps) {
  const [answered, setAnswered] = useState(false);
  if (answered || !parsedTime.detected || !shouldOfferRecordingTime(parsedTime, currentStartTime)) return null;
  const dismiss = () => {
    setAnswered(true);
    onDismiss();
  };
  return (
    <div role="dialog" aria-label="Recording Time Detected" className="fixed bottom-4 right-4 z-40 w-80 rounded-lg border bg-card p-4 text-sm shadow-lg">
      <div className="flex items-start justify-between">
        <div>
          <h3 className="font-semibold">Recording Time Detected</h3>
          <p className="text-xs text-muted-foreground">Found timestamp in filename</p>
        </div>
        <button type="button" aria-label="Dismiss" onClick={dismiss}>
          ×
        </button>
      </div>
      <p className="mt-2">
        Detected from filename: <strong data-recording-time>{formatRecordingTime(parsedTime.timestamp)}</strong>
      </p>
      <p className="text-xs text-muted-foreground">Pattern: {parsedTime.rawMatch}</p>
      <p className="mt-2 text-xs">
        This will set the recording start time, allowing you to see exact wall-clock times instead of just audio offsets throughout the proofreader.
      </p>
      <div className="mt-3 flex justify-end gap-2">
        <button type="button" className="rounded border px-2 py-1" onClick={dismiss}>
          Not Now
        </button>
        <button
          type="button"
          className="rounded bg-primary px-2 py-1 text-primary-foreground"
          onClick={() => {
            setAnswered(true);
            onAccept(parsedTime.timestamp.toISOString());
          }}
        >
          Set Start Time
        </button>
      </div>
    </div>
  );
}
