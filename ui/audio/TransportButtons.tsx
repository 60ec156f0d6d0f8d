// The transport's row: the file's name, the buttons, the time and its wall clock, the return to a jump's origin, the meter.
import { formatTimecode, formatWallClock } from "../lib/timeText";
import { useAudioSync, type TimeSelection } from "./AudioSyncProvider";
import { LevelMeter, type LevelMeterRefs } from "./LevelMeter";
import { MIDDLE_DOT, RETURN_ARROW, RIGHT_ARROW, TIMES, TRAIL_TOOLTIP } from "./texts";
import { isValidSelection, nextPlaybackSpeed, parseStartAnswer, skipTarget } from "./transport";

// Asked once: reading the platform on every render cost more than the rest of the hint.
let apple: boolean | undefined;
const isApple = () => (apple ??= typeof navigator !== "undefined" && /Mac|iPhone|iPad/i.test(navigator.platform || navigator.userAgent));

export interface TransportButtonsProps {
  compact: boolean;
  total: number;
  filename?: string | null;
  transcriptSaveStatusLine?: string | null;
  persistedChannelLevels?: number[];
  playbackRate: number;
  onPlaybackRateChange?: (rate: number) => void;
  onTogglePlay(): void;
  listenTrailEnabled?: boolean;
  onListenTrailToggle?: () => void;
  scheduledStartAt?: string | null;
  onScheduledStartChange?: (iso: string | null) => void;
  onRetranscribeSelection?: (span: TimeSelection) => void;
  meter: LevelMeterRefs;
}

export function TransportButtons(props: TransportButtonsProps) {
  const { compact, total, playbackRate, onPlaybackRateChange, scheduledStartAt, onScheduledStartChange } = props;
  const sync = useAudioSync();
  const { currentTime, isPlaying, selection, jumpOriginTime } = sync;

  const editStart = () => {
    if (!onScheduledStartChange) return;
    const answer = window.prompt("Enter recording start time (YYYY-MM-DD HH:MM:SS):", scheduledStartAt ?? "");
    const parsed = parseStartAnswer(answer);
    if (parsed === undefined) return;
    if (parsed === "invalid") {
      window.alert("Invalid date format. Use YYYY-MM-DD HH:MM:SS");
      return;
    }
    onScheduledStartChange(parsed);
  };

  const hint = `Space ${MIDDLE_DOT} ${isApple() ? "⌘" : "Ctrl"}+Space in text fields`;
  const wall = scheduledStartAt ? (t: number) => formatWallClock(t, scheduledStartAt) : null;
  const startDate = scheduledStartAt ? new Date(scheduledStartAt) : null;

  return (
    <div className="flex flex-wrap items-center gap-2">
      <div
        className="min-w-0 truncate font-medium"
        title={compact && props.transcriptSaveStatusLine ? `${props.filename || "Transcript"} · ${props.transcriptSaveStatusLine}` : undefined}
      >
        {props.filename || "No file"}
      </div>
      {!compact && props.transcriptSaveStatusLine ? (
        <span className="text-xs text-muted-foreground" data-save-status>
          {props.transcriptSaveStatusLine}
        </span>
      ) : null}
      {props.persistedChannelLevels && props.persistedChannelLevels.length >= 2 ? (
        <span className="flex h-4 items-end gap-px" title="Per-channel level from saved volume analysis (approximate at playhead)">
          {props.persistedChannelLevels.slice(0, 8).map((v, i) => (
            <span
              key={i}
              className="w-1 bg-sky-400"
              style={{ height: v > 0.03 ? `max(2px, ${Math.min(100, v * 100)}%)` : `${Math.max(0, v * 100)}%` }}
            />
          ))}
        </span>
      ) : null}
      <button type="button" title="Skip back 10s (Left Arrow)" onClick={() => sync.seek(skipTarget(currentTime, -10, total), "controlbar")}>
        -10s
      </button>
      <button type="button" data-play-button title={isPlaying ? `Pause (${hint})` : `Play (${hint})`} onClick={props.onTogglePlay}>
        {isPlaying ? "Pause" : "Play"}
      </button>
      <button type="button" title="Skip forward 10s (Right Arrow)" onClick={() => sync.seek(skipTarget(currentTime, 10, total), "controlbar")}>
        +10s
      </button>
      <button
        type="button"
        data-speed-button
        title="Cycle playback speed"
        onClick={() => onPlaybackRateChange?.(nextPlaybackSpeed(playbackRate))}
      >
        {playbackRate}
        {TIMES}
      </button>
      {props.listenTrailEnabled !== undefined && props.onListenTrailToggle ? (
        <button type="button" title={TRAIL_TOOLTIP} aria-pressed={props.listenTrailEnabled} onClick={props.onListenTrailToggle}>
          Trail
        </button>
      ) : null}
      <span
        data-time-display
        className="font-mono tabular-nums"
        onDoubleClick={editStart}
        title={onScheduledStartChange ? "Double-click to edit recording start" : undefined}
      >
        {formatTimecode(currentTime)} / {formatTimecode(total)}
        {wall ? ` ${MIDDLE_DOT} ${wall(currentTime)} ${RIGHT_ARROW} ${wall(total)}` : ""}
      </span>
      {!compact && wall && startDate && Number.isFinite(startDate.getTime()) ? (
        <span
          className="text-xs text-muted-foreground"
          onDoubleClick={editStart}
          title={onScheduledStartChange ? "Session · wall span of recording · double-click to edit start" : undefined}
        >
          {startDate.toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" })} {MIDDLE_DOT} {wall(0)}
          {` ${RIGHT_ARROW} `}
          {wall(total)}
        </span>
      ) : null}
      {typeof jumpOriginTime === "number" && Number.isFinite(jumpOriginTime) ? (
        <button
          type="button"
          data-jump-origin
          title={`Return to ${formatTimecode(jumpOriginTime)} (⌘/Ctrl+Shift+J). Right-click to dismiss.`}
          onClick={() => sync.returnToJumpOrigin()}
          onContextMenu={(e) => {
            e.preventDefault();
            sync.clearJumpOrigin();
          }}
        >
          {RETURN_ARROW} {formatTimecode(jumpOriginTime)}
        </button>
      ) : null}
      {!compact ? <LevelMeter {...props.meter} /> : null}
      {!compact && isValidSelection(selection) && props.onRetranscribeSelection ? (
        <button
          type="button"
          title="Re-transcribe current selection (respects enabled channels when deciding what to replace)"
          onClick={() => props.onRetranscribeSelection!(selection)}
        >
          Re-transcribe selection
        </button>
      ) : null}
    </div>
  );
}
