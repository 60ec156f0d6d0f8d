// The transport's waveforms: the composite of the channels (click to seek, drag to select, the selection's menu),
// the layer chips, the time ruler and the whole recording's overview.
import { memo, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useEscape } from "../shell/keys";
import { blurEditableFocus } from "../shell/typing";
import { CONTROL_BAR_SCROLL_SOURCE, useAudioSync, type TimeSelection } from "./AudioSyncProvider";
import { CompositeChannelWaveform } from "./CompositeChannelWaveform";
import { SelectionMenu, type SelectionMenuAt } from "./SelectionMenu";
import { WaveformBar } from "./WaveformBar";
import { useElementWidth } from "./useElementWidth";
import { rulerTicks } from "./ruler";
import { RETURN_ARROW } from "./texts";
import { chipLabel, compositeMapping, isValidSelection } from "./transport";
import type { CompositeLayer, PeaksData } from "./waveformGeometry";

export interface TransportWaveformProps {
  compact: boolean;
  audioSrc?: string | null;
  layers: CompositeLayer[];
  total: number;
  chunked: boolean;
  offset: number;
  peaks?: PeaksData | null;
  onToggleCompositeWaveformLayer?: (channelIndex: number) => void;
  onRetranscribeSelection?: (span: TimeSelection) => void;
  selectedChannelLabel?: string | null;
  onAdjustSelectedChannelVolume?: (delta: number) => void;
  onAdjustEnabledChannelsVolume?: (delta: number) => void;
}

export function TransportWaveform(props: TransportWaveformProps) {
  const { compact, audioSrc, layers, total } = props;
  const sync = useAudioSync();
  const { currentTime, selection, jumpOriginTime, waveformZoom } = sync;
  const [menu, setMenu] = useState<SelectionMenuAt | null>(null);
  const dragging = useRef<{ moved: boolean } | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);

  const map = compositeMapping({ layers, total, time: currentTime, selection, chunked: props.chunked, timeOffset: props.offset });
  const seekFromWaveform = (local: number) => {
    blurEditableFocus();
    boxRef.current?.querySelector<HTMLElement>("[data-waveform='composite']")?.focus({ preventScroll: true });
    const t = local + map.offset;
    sync.seek(t, "controlbar");
    sync.requestTranscriptScrollToTime(t, CONTROL_BAR_SCROLL_SOURCE);
  };
  const selectFromWaveform = (s: TimeSelection | null) =>
    sync.setSelection(s ? { start: s.start + map.offset, end: s.end + map.offset } : null, "waveform");

  // The menu always holds its play and zoom items, so any drawn selection opens it.
  const openMenu = (x: number, y: number) => {
    if (isValidSelection(selection)) setMenu({ x, y, span: selection });
  };
  useEffect(() => {
    if (!menu) return;
    const down = (e: MouseEvent) => {
      if (!(e.target as Element)?.closest?.("[data-selection-menu]")) setMenu(null);
    };
    document.addEventListener("mousedown", down);
    return () => document.removeEventListener("mousedown", down);
  }, [menu]);
  useEscape(() => setMenu(null), !!menu);

  const hasVolumeSteps = !!(props.onAdjustSelectedChannelVolume || props.onAdjustEnabledChannelsVolume);
  const showWaveBox = !!audioSrc || layers.length > 0 || !!props.peaks || total > 0;
  const enabledChipLayers = layers.filter((l) => l.enabled && l.channelIndex !== undefined);

  return (
    <>
      {showWaveBox ? (
        <div
          ref={boxRef}
          className="relative w-full"
          style={{ height: compact ? 52 : 96 }}
          title="Click to seek · Space toggles play/pause · Ctrl/Cmd + scroll to zoom · Shift + scroll to pan"
          onMouseDown={(e) => {
            if (e.button === 0) dragging.current = { moved: false };
          }}
          onMouseMove={(e) => {
            if (dragging.current && e.buttons & 1) dragging.current.moved = true;
          }}
          onMouseUp={(e: ReactMouseEvent) => {
            const d = dragging.current;
            dragging.current = null;
            if (d?.moved) openMenu(e.clientX, e.clientY);
          }}
          onContextMenu={(e) => {
            if (isValidSelection(selection)) {
              e.preventDefault();
              openMenu(e.clientX, e.clientY);
            }
          }}
        >
          <CompositeChannelWaveform
            channels={layers}
            currentTime={map.currentTime}
            duration={map.duration}
            windowStartSec={map.windowStartSec}
            windowDurationSec={map.windowDurationSec}
            selection={map.selection}
            onSeek={seekFromWaveform}
            onSelectionChange={selectFromWaveform}
            height={compact ? 44 : 88}
            bgColor="#111827"
            displayAmplitudeBoost={compact ? 1.85 : 3.25}
            markerTime={typeof jumpOriginTime === "number" ? jumpOriginTime - map.offset : null}
          />
        </div>
      ) : null}
      {!compact && props.onToggleCompositeWaveformLayer && enabledChipLayers.length > 1 ? (
        <div className="flex flex-wrap items-center gap-1 text-xs">
          <span>Layers</span>
          {enabledChipLayers.map((l) => (
            <button
              key={l.channelIndex}
              type="button"
              data-layer-chip={l.channelIndex}
              className="rounded border px-1"
              style={{ borderColor: l.showOnComposite === false ? "#6b7280" : l.color }}
              title={`${l.showOnComposite === false ? "Show" : "Hide"} ${l.label} on waveform`}
              onClick={() => props.onToggleCompositeWaveformLayer!(l.channelIndex!)}
            >
              {chipLabel(l.label)}
            </button>
          ))}
        </div>
      ) : null}
      {!compact && total > 0 ? <TimeRuler total={total} /> : null}
      {!compact && audioSrc && total > 0 ? (
        <div className="relative w-full" title="Sky box = transcript-visible zoom window · ^ = audio playhead · drag to move window">
          <div className="relative h-3 text-[10px]">
            <span className="absolute -translate-x-1/2" style={{ left: `${Math.min(100, (currentTime / total) * 100)}%` }}>
              ^
            </span>
            {typeof jumpOriginTime === "number" ? (
              <span
                className="absolute -translate-x-1/2"
                style={{ left: `${Math.min(100, (jumpOriginTime / total) * 100)}%` }}
                title="Jump origin (where you came from)"
              >
                {RETURN_ARROW}
              </span>
            ) : null}
          </div>
          <WaveformBar
            currentTime={currentTime}
            durationHint={total}
            precomputed={props.peaks}
            requirePrecomputed
            height={20}
            waveColor="#64748b"
            bgColor="#111827"
            windowStartSec={0}
            windowDurationSec={total}
            markerTime={jumpOriginTime}
          />
          {waveformZoom.durationSec < total - 0.02 ? (
            <div
              className="pointer-events-none absolute bottom-0 h-5 border border-sky-400 bg-sky-400/20"
              style={{
                left: `${(waveformZoom.startSec / total) * 100}%`,
                width: `${Math.min(100, Math.max(2, (waveformZoom.durationSec / total) * 100))}%`,
              }}
            />
          ) : null}
          <div
            className="absolute inset-0 cursor-pointer"
            title="Click to seek audio to this position"
            data-mini-overview
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              if (!(r.width > 0)) return;
              blurEditableFocus();
              const t = Math.min(Math.max((e.clientX - r.left) / r.width, 0), 1) * total;
              sync.seek(t, "controlbar-mini-overview");
              sync.requestTranscriptScrollToTime(t, CONTROL_BAR_SCROLL_SOURCE);
            }}
          />
        </div>
      ) : null}
      {menu ? (
        <SelectionMenu
          menu={menu}
          onClose={() => setMenu(null)}
          onRetranscribe={props.onRetranscribeSelection}
          selectedChannelLabel={hasVolumeSteps ? props.selectedChannelLabel : null}
          onAdjustSelected={props.onAdjustSelectedChannelVolume}
          onAdjustEnabled={props.onAdjustEnabledChannelsVolume}
        />
      ) : null}
    </>
  );
}

// Rendered again only when the length or the measured width changes, not on each playing frame.
// The ruler comes and goes with the length: its width is measured whenever it is there.
const TimeRuler = memo(function TimeRuler({ total }: { total: number }) {
  const [rulerEl, setRulerEl] = useState<HTMLDivElement | null>(null);
  const rulerWidth = Math.round(useElementWidth(useMemo(() => ({ current: rulerEl }), [rulerEl])));
  return (
    <div ref={setRulerEl} className="relative h-4 w-full text-[10px] text-muted-foreground" data-time-ruler>
      {rulerTicks(total, rulerWidth).map((t) => (
        <span key={t.time} className="absolute -translate-x-1/2" style={{ left: `${t.percent}%` }}>
          {t.label}
        </span>
      ))}
    </div>
  );
});
