// The menu a drawn selection opens on the transport's waveform: play or zoom to it, re-transcribe it, step volumes.
import { formatTimecode } from "../lib/timeText";
import { CONTROL_BAR_SCROLL_SOURCE, useAudioSync, type TimeSelection } from "./AudioSyncProvider";
import { menuPlacement } from "./transport";

export interface SelectionMenuAt {
  x: number;
  y: number;
  span: TimeSelection;
}

export function SelectionMenu(p: {
  menu: SelectionMenuAt;
  onClose(): void;
  onRetranscribe?: (s: TimeSelection) => void;
  selectedChannelLabel?: string | null;
  onAdjustSelected?: (d: number) => void;
  onAdjustEnabled?: (d: number) => void;
}) {
  const sync = useAudioSync();
  const { span } = p.menu;
  const pos = menuPlacement(p.menu.x, p.menu.y, typeof window !== "undefined" ? window : undefined);
  return (
    <div
      role="menu"
      data-selection-menu
      className="fixed z-[9999] rounded border bg-slate-900 py-1 text-sm text-white shadow-lg"
      style={{ left: pos.left, top: pos.top, minWidth: 220, maxWidth: 300 }}
    >
      <div className="px-3 py-1 font-mono text-xs text-slate-400">
        {formatTimecode(span.start)} - {formatTimecode(span.end)}
      </div>
      {p.onRetranscribe ? <MenuItem label="Re-transcribe selected" run={() => (p.onClose(), p.onRetranscribe!(span))} /> : null}
      <MenuItem
        label="Play from start"
        run={() => {
          p.onClose();
          sync.seek(span.start, "controlbar-selection-menu");
          sync.play("controlbar-selection-menu");
        }}
      />
      <MenuItem
        label="Zoom to this"
        run={() => {
          const s = sync.selection ?? span;
          const t = Math.min(s.start, s.end);
          sync.seek(t, "controlbar-selection-seek");
          sync.requestTranscriptScrollToTime(t, CONTROL_BAR_SCROLL_SOURCE);
          p.onClose();
        }}
      />
      {(p.selectedChannelLabel && p.onAdjustSelected) || p.onAdjustEnabled ? (
        <>
          <div className="my-1 border-t border-slate-700" />
          <div className="px-3 text-xs text-slate-400">Volume +/-10%</div>
          {p.selectedChannelLabel && p.onAdjustSelected ? (
            <>
              <MenuItem label={`${p.selectedChannelLabel} +10%`} run={() => p.onAdjustSelected!(0.1)} />
              <MenuItem label={`${p.selectedChannelLabel} -10%`} run={() => p.onAdjustSelected!(-0.1)} />
            </>
          ) : null}
          {p.onAdjustEnabled ? (
            <>
              <MenuItem label={`All enabled +10%`} run={() => p.onAdjustEnabled!(0.1)} />
              <MenuItem label={`All enabled -10%`} run={() => p.onAdjustEnabled!(-0.1)} />
            </>
          ) : null}
        </>
      ) : null}
    </div>
  );
}

function MenuItem({ label, run }: { label: string; run(): void }) {
  return (
    <button type="button" role="menuitem" className="block w-full px-3 py-1 text-left hover:bg-slate-700" onClick={run}>
      {label}
    </button>
  );
}
