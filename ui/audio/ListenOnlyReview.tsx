// The review tools on the listen-only page: the shared playhead as they read it, and the recording-time prompt.
import { useMemo, useState, type ReactNode } from "react";
import { ReviewPlayheadContext, type ReviewPlayhead } from "../review/playhead";
import { parseRecordingTimeFromFilename } from "../review/recordingTime";
import { RecordingTimePrompt } from "../review/RecordingTimePrompt";
import { useAudioSync } from "./AudioSyncProvider";

/**
 * The page's shared playhead for the review tools. A jump also moves whichever player keeps its own clock
 * (the recorder player's element, the multi-track position), since those do not follow the shared playhead.
 */
export function ListenOnlyPlayhead({ onJump, children }: { onJump?: (t: number) => void; children: ReactNode }) {
  const sync = useAudioSync();
  const { currentTime, seek } = sync;
  // Rebuilt with every playhead change, so readers of the time re-render with it.
  const value = useMemo<ReviewPlayhead>(
    () => ({
      getCurrentTime: () => currentTime,
      seek: (t, origin) => {
        seek(t, origin);
        onJump?.(t);
      },
      subscribe: () => () => {},
    }),
    [currentTime, seek, onJump],
  );
  return <ReviewPlayheadContext.Provider value={value}>{children}</ReviewPlayheadContext.Provider>;
}

/** The prompt for a recording time found in the file name, shown until it is answered on this visit. */
export function ListenOnlyRecordingTime({
  filename,
  currentStartTime,
  onAccept,
}: {
  filename: string | null | undefined;
  currentStartTime: string | null;
  onAccept: (iso: string) => void;
}) {
  const parsed = useMemo(() => parseRecordingTimeFromFilename(filename), [filename]);
  const [answered, setAnswered] = useState(false);
  if (answered || !parsed.detected) return null;
  return (
    <RecordingTimePrompt
      parsedTime={parsed}
      currentStartTime={currentStartTime}
      onAccept={(iso) => {
        setAnswered(true);
        onAccept(iso);
      }}
      onDismiss={() => setAnswered(true)}
    />
  );
}
