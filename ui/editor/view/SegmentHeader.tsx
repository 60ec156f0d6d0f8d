// The header of one block: speaker chip, channel chip, rename form and the optional block toolbar.
import { useEffect, useRef, useState } from "react";
import { useEscape } from "../../shell/keys";
import { CHANNEL_LABEL_DOT, CHANNEL_TOOLTIP_DOT, RENAME_TOOLTIP_SUFFIX } from "./constants";
import { channelColor } from "./timingDeps";
import type { SpeakerRename } from "./types";

export interface SegmentHeaderProps {
  speaker: string;
  channelDotIndex?: number | null;
  channelLabel?: string | null;
  dominantChannelIndex?: number | null;
  onSpeakerRename?: (rename: SpeakerRename) => void;
  isFirst?: boolean;
  onJump?: () => void;
  onSplit?: () => void;
  onMerge?: () => void;
  canMerge?: boolean;
  hideToolbar?: boolean;
}

export function SegmentHeader(props: SegmentHeaderProps) {
  const { speaker, channelDotIndex, channelLabel, dominantChannelIndex, onSpeakerRename } = props;
  const [open, setOpen] = useState(false);
  const [entered, setEntered] = useState("");
  const inputRef = useRef<HTMLInputElement>(null);
  const close = () => { setOpen(false); setEntered(""); };

  useEffect(() => {
    if (open) inputRef.current?.focus();
  }, [open]);
  useEscape(close, open);

  const channelOk = typeof dominantChannelIndex === "number" && dominantChannelIndex >= 0;
  const send = (scope: SpeakerRename["scope"]) => {
    const label = entered.trim();
    if (!label || !onSpeakerRename) return;
    if (scope === "allChannel" && !channelOk) return;
    onSpeakerRename({ newLabel: label, scope });
    close();
  };

  const tools = !props.hideToolbar && (props.onJump || props.onSplit || props.onMerge);
  return (
    <div
      className={headerClass(props.isFirst)}
      data-segment-header=""
    >
      {open && onSpeakerRename ? (
        <div className="flex items-center gap-1" onMouseDown={(e) => e.stopPropagation()}>
          <input
            ref={inputRef}
            aria-label="Rename speaker"
            className="uppercase rounded bg-slate-800 px-2 py-0.5 text-slate-100"
            value={entered}
            onChange={(e) => setEntered(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") { e.preventDefault(); send("segment"); }
            }}
          />
          <button type="button" className="rounded px-2 py-0.5 bg-slate-700" onClick={() => send("segment")}>
            This segment
          </button>
          <button
            type="button"
            className="rounded px-2 py-0.5 bg-slate-700 disabled:opacity-40"
            disabled={!channelOk}
            onClick={() => send("allChannel")}
          >
            {channelOk ? `All on channel ${dominantChannelIndex! + 1}` : "All on channel"}
          </button>
          <button type="button" className="rounded px-2 py-0.5" onClick={close}>
            Cancel
          </button>
        </div>
      ) : (
        <HeaderChips
          speaker={speaker}
          channelDotIndex={channelDotIndex}
          channelLabel={channelLabel}
          onRename={onSpeakerRename ? () => { setEntered(speaker); setOpen(true); } : undefined}
        />
      )}
      {tools && (
        <div className="ml-auto flex gap-1">
          {props.onJump && <button type="button" onClick={props.onJump}>Jump</button>}
          {props.onSplit && (
            <button type="button" title="Split paragraph at playhead" onClick={props.onSplit}>Split</button>
          )}
          {props.onMerge && (
            <button type="button" disabled={!props.canMerge} onClick={props.onMerge}>Merge</button>
          )}
        </div>
      )}
    </div>
  );
}

const headerClass = (isFirst?: boolean) =>
  `flex items-center gap-2 pt-2 pb-1 text-xs ${isFirst ? "" : "border-t border-white/10 mt-2"}`;

function HeaderChips(props: {
  speaker: string;
  channelDotIndex?: number | null;
  channelLabel?: string | null;
  onRename?: () => void;
}) {
  const { speaker, channelDotIndex, channelLabel, onRename } = props;
  const showChannel = typeof channelDotIndex === "number" && channelDotIndex >= 0;
  return (
    <>
      <span
        className={`rounded bg-slate-700/70 px-2 py-0.5 font-semibold uppercase tracking-wide text-slate-100 ${onRename ? "cursor-pointer" : ""}`}
        title={onRename ? `${speaker}${RENAME_TOOLTIP_SUFFIX}` : undefined}
        onDoubleClick={onRename}
        data-speaker-chip=""
      >
        {speaker}
      </span>
      {showChannel && (
        <span
          className="rounded px-1.5 py-0.5"
          style={{ color: channelColor(channelDotIndex!) }}
          title={`Recorder channel ${channelDotIndex! + 1}${channelLabel ? `${CHANNEL_TOOLTIP_DOT}${channelLabel}` : ""}`}
          data-channel-chip=""
        >
          {`Ch ${channelDotIndex! + 1}`}
          {channelLabel ? ` ${CHANNEL_LABEL_DOT} ${channelLabel}` : ""}
        </span>
      )}
    </>
  );
}

/** The header of a block drawn without its editor: the same look, nothing to operate. */
export function StaticSegmentHeader(props: { speaker: string; channelDotIndex?: number | null; channelLabel?: string | null; isFirst?: boolean }) {
  return (
    <div className={headerClass(props.isFirst)} data-segment-header="">
      <HeaderChips speaker={props.speaker} channelDotIndex={props.channelDotIndex} channelLabel={props.channelLabel} />
    </div>
  );
}
