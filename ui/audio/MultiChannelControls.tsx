// The mixer panel: per-channel rows with switches, names, gains, first words and waveforms, in both playback modes.
import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import type { AudioChunkRecord, TranscriptRecord } from "../api/types";
import { filePathToUrl } from "./audioUrl";
import { useAudioSync } from "./AudioSyncProvider";
import { ChannelWaveformRow } from "./ChannelWaveformRow";
import { useAudioChunkIndex } from "./chunkIndex";
import { crossOriginFor, resumeMediaGraph, splitChannels, type ChannelSplit } from "./mediaGraph";
import {
  baseName,
  byteLevel,
  defaultRows,
  effectiveRows,
  elementVolume,
  levelReportDue,
  mergeRows,
  recorderRows,
  renameRow,
  rowGain,
  sameRows,
  setAllEnabled,
  setRowVolume,
  toggleRow,
  type ChannelConfigRow,
} from "./mixer";
import { getPlayableAudioUrl, isTrmPath, type ChannelFiles } from "./playableAudio";
import { probeChannelCount } from "./probe";
import { readAheadInTurn } from "./readAhead";
import { formatMinSec } from "../lib/timeText";
import type { PeaksData } from "./waveformGeometry";

export interface FirstWords {
  start: number;
  text: string;
}

export interface MultiChannelControlsProps {
  transcript?: TranscriptRecord | null;
  channelFiles?: ChannelFiles | null;
  audioRef?: RefObject<HTMLAudioElement | null>;
  onChannelConfigChange?: (rows: ChannelConfigRow[]) => void;
  duration?: number;
  initialChannelConfig?: ChannelConfigRow[] | null;
  channelPeaks?: Record<number, PeaksData> | null;
  firstWordsByChannel?: Record<number, FirstWords> | null;
  channelConfig?: ChannelConfigRow[] | null;
  audioChunks?: AudioChunkRecord[] | null;
  onChannelLevelsChange?: (levels: number[]) => void;
  /** Resolves when the next channel player may be made (the host may hold them back for a while). */
  beforePlayerStart?: () => Promise<void>;
}

interface ChannelElement {
  index: number;
  el: HTMLAudioElement;
  chunkKey?: string;
  /** The chunk whose file the element holds (chunkKey is the one asked for). */
  loadedKey?: string;
}

export function MultiChannelControls(props: MultiChannelControlsProps) {
  const { transcript, channelFiles, audioRef, onChannelConfigChange, initialChannelConfig, channelConfig, audioChunks } = props;
  const sync = useAudioSync();
  const [ownRows, setOwnRows] = useState<ChannelConfigRow[]>([]);
  const [singleFile, setSingleFile] = useState(false);
  const [expanded, setExpanded] = useState(true);
  const [editing, setEditing] = useState<{ index: number; text: string } | null>(null);
  const channels = useRef<ChannelElement[]>([]);
  const split = useRef<ChannelSplit | null>(null);
  const chunkIndex = useAudioChunkIndex(audioChunks);
  const hasChunks = chunkIndex.mixChunks.length > 0 || chunkIndex.chunksByChannel.size > 0;
  const rows = effectiveRows(ownRows, channelConfig);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const report = useRef(onChannelConfigChange);
  report.current = onChannelConfigChange;
  const paths = channelFiles?.channelPaths ?? [];
  const pathsKey = paths.join("\n");
  const recorderMix = !paths.length && isTrmPath(channelFiles?.allMixPath) ? channelFiles!.allMixPath! : null;

  // Rows from the channel files and the saved rows.
  useEffect(() => {
    if (pathsKey) {
      setSingleFile(false);
      const built = mergeRows(defaultRows(pathsKey.split("\n")), initialChannelConfig);
      setOwnRows((cur) => {
        if (sameRows(cur, built)) return cur;
        queueMicrotask(() => report.current?.(built));
        return built;
      });
    } else if (recorderMix) {
      setSingleFile(true);
      setOwnRows([]);
    }
    // Saved rows arriving later only re-merge what exists (see the next effect).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pathsKey, recorderMix]);
  useEffect(() => {
    setOwnRows((cur) => {
      if (!cur.length) return cur;
      const merged = mergeRows(cur, initialChannelConfig);
      return sameRows(cur, merged) ? cur : merged;
    });
  }, [initialChannelConfig]);

  const startGate = useRef(props.beforePlayerStart);
  startGate.current = props.beforePlayerStart;
  // Per-channel mode: one element per channel file.
  const ownKey = ownRows.map((r) => `${r.index}:${r.path}`).join("|");
  useEffect(() => {
    if (singleFile || !ownKey) return;
    let cancelled = false;
    let stopTurns = () => {};
    const made: ChannelElement[] = [];
    (async () => {
      for (const r of ownRows) {
        let url: string | null = null;
        try {
          url = await filePathToUrl(r.path);
        } catch {
          url = null;
        }
        if (!url && transcript) url = await getPlayableAudioUrl(transcript, {});
        if (url) await startGate.current?.();
        if (cancelled) return;
        if (!url) {
          console.warn(`[MultiChannel] no playable URL for channel ${r.index}`, r.path);
          continue;
        }
        const el = new Audio();
        const co = crossOriginFor(url);
        if (co) el.crossOrigin = co;
        el.preload = "metadata"; // read ahead in turn below
        el.src = url;
        el.volume = elementVolume(r.volume);
        el.dataset.channelIndex = String(r.index);
        el.addEventListener("error", () => console.warn(`Failed to load channel ${r.index}:`, el.error));
        made.push({ index: r.index, el });
      }
      if (cancelled) return;
      channels.current = made;
      stopTurns = readAheadInTurn(
        made.map((c) => c.el),
        () => audioRef?.current,
        () => startGate.current?.() ?? Promise.resolve(),
      );
      // Rows may have changed while the addresses resolved, and the main element may already be playing:
      // the elements start as the rows and the main element are now.
      const main = audioRef?.current;
      for (const c of made) {
        const r = rowsRef.current.find((x) => x.index === c.index);
        if (!r) continue;
        c.el.volume = elementVolume(r.volume);
        if (r.enabled && main && !main.paused) {
          if (!hasChunks) c.el.currentTime = main.currentTime;
          c.el.play().catch((e) => console.warn("Channel play failed:", e));
        }
      }
    })();
    return () => {
      cancelled = true;
      stopTurns();
      for (const c of made) {
        c.el.pause();
        c.el.removeAttribute("src");
        c.el.load();
      }
      channels.current = [];
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ownKey, singleFile, transcript?.id]);

  // Single-file mode: the main element routed through a splitter, once per element.
  const mainEl = audioRef?.current ?? null;
  useEffect(() => {
    if (!singleFile || !recorderMix || !mainEl) return;
    let cancelled = false;
    (async () => {
      const count = await probeChannelCount(recorderMix);
      if (cancelled) return;
      const built = mergeRows(recorderRows(recorderMix, count), initialChannelConfig);
      try {
        const s = splitChannels(
          mainEl,
          count,
          built.map((r) => rowGain(r)),
        );
        if (!s) return;
        split.current = s;
        console.info("Single TRM file audio setup complete with", count, "channels");
      } catch (e) {
        console.warn("Failed to setup single-file TRM audio:", e);
      }
      setOwnRows(built);
      report.current?.(built);
    })();
    return () => {
      cancelled = true;
      split.current?.release();
      split.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [singleFile, recorderMix, mainEl]);

  // What is heard follows the effective rows, whoever changed them: the header's faders, channel buttons
  // and keys change only the host's rows, and a channel shown as off must not stay audible.
  const heardKey = rows.map((r) => `${r.index}:${r.enabled}:${r.volume}`).join("|");
  useEffect(() => {
    const s = split.current;
    if (s) {
      for (const r of rowsRef.current) s.gains[r.index]?.gain.setValueAtTime(rowGain(r), s.context.currentTime);
      return;
    }
    for (const c of channels.current) {
      const r = rowsRef.current.find((x) => x.index === c.index);
      if (!r) continue;
      c.el.volume = elementVolume(r.volume);
      if (!r.enabled && !c.el.paused) c.el.pause();
      else if (r.enabled && c.el.paused && mainEl && !mainEl.paused) {
        if (!hasChunks) c.el.currentTime = mainEl.currentTime;
        c.el.play().catch((e) => console.warn("Channel play failed:", e));
      }
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [heardKey]);

  // Following the main element.
  useEffect(() => {
    const main = mainEl;
    if (!main) return;
    const onPlay = () => {
      logState("main-play-event");
      resumeMediaGraph(main);
      for (const c of channels.current) {
        const r = rowsRef.current.find((x) => x.index === c.index);
        if (!r?.enabled) continue;
        if (!hasChunks) c.el.currentTime = main.currentTime;
        c.el.play().catch((e) => console.warn("Channel play failed:", e));
      }
    };
    const onPause = () => {
      logState("main-pause-event");
      for (const c of channels.current) c.el.pause();
    };
    const onSeeked = () => {
      if (hasChunks) return;
      for (const c of channels.current) c.el.currentTime = main.currentTime;
    };
    main.addEventListener("play", onPlay);
    main.addEventListener("pause", onPause);
    main.addEventListener("seeked", onSeeked);
    return () => {
      main.removeEventListener("play", onPlay);
      main.removeEventListener("pause", onPause);
      main.removeEventListener("seeked", onSeeked);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mainEl, hasChunks]);

  // Chunk following: each enabled channel element plays its channel's chunk at the shared time.
  useEffect(() => {
    if (!chunkIndex.mixChunks.length || !channels.current.length) return;
    for (const c of channels.current) {
      const r = rowsRef.current.find((x) => x.index === c.index);
      if (!r?.enabled) continue;
      const hit = chunkIndex.getChunkAt(sync.currentTime, c.index);
      if (!hit) continue;
      const key = `${hit.chunk.channelIndex}:${hit.chunkIndex}`;
      if (c.chunkKey !== key) {
        c.chunkKey = key;
        // The playhead moves every frame, so the address can resolve after this effect has run again: the
        // request stands until a newer chunk replaces it or the elements are rebuilt.
        filePathToUrl(hit.chunk.filePath)
          .then((url) => {
            if (c.chunkKey !== key || !channels.current.includes(c)) return;
            if (!url) return;
            c.loadedKey = key;
            if (c.el.src === url) return;
            const co = crossOriginFor(url);
            if (co) c.el.crossOrigin = co;
            c.el.src = url;
            c.el.currentTime = hit.localTime;
            if (mainEl && !mainEl.paused) c.el.play().catch(() => {});
          })
          .catch(() => {});
      } else if (c.loadedKey === key) {
        if (Math.abs(c.el.currentTime - hit.localTime) > 0.15) c.el.currentTime = hit.localTime;
        // A chunk file put in place while the main element was between chunks has not started yet.
        const nearEnd = Number.isFinite(c.el.duration) && hit.localTime > c.el.duration - 0.1;
        if (c.el.paused && mainEl && !mainEl.paused && !nearEnd) c.el.play().catch(() => {});
      }
    }
  }, [sync.currentTime, chunkIndex, mainEl]);

  // Level reports, throttled.
  // The loop keeps its throttle across renders: a new callback is picked up, not restarted.
  const onLevelsRef = useRef(props.onChannelLevelsChange);
  onLevelsRef.current = props.onChannelLevelsChange;
  const wantsLevels = !!props.onChannelLevelsChange;
  useEffect(() => {
    if (!wantsLevels) return;
    const onLevels = (l: number[]) => onLevelsRef.current?.(l);
    let raf = 0;
    let last = 0;
    const bytes = new Uint8Array(256);
    const frame = (now: number) => {
      const playing = !!mainEl && !mainEl.paused;
      if (levelReportDue(now - last, playing)) {
        last = now;
        if (!playing) onLevels([0, 0, 0, 0]);
        else {
          const levels = [0, 0, 0, 0];
          const an = split.current?.analysers ?? [];
          for (let o = 0; o < 4; o++) {
            if (!an[o]) continue;
            an[o].getByteTimeDomainData(bytes);
            levels[o] = byteLevel(bytes);
          }
          onLevels(levels);
        }
      }
      raf = requestAnimationFrame(frame);
    };
    raf = requestAnimationFrame(frame);
    return () => cancelAnimationFrame(raf);
  }, [wantsLevels, mainEl]);

  function logState(reason: string) {
    const m = audioRef?.current;
    console.debug("[MultiChannel] audio-state", {
      reason,
      useSingleFileMode: singleFile,
      main: m
        ? { paused: m.paused, muted: m.muted, volume: m.volume, currentTime: Number(m.currentTime.toFixed(3)), readyState: m.readyState, src: m.src }
        : null,
      channelCount: rowsRef.current.length,
      enabledCount: rowsRef.current.filter((r) => r.enabled).length,
      channels: rowsRef.current.map((r) => {
        const el = channels.current.find((c) => c.index === r.index)?.el;
        return {
          index: r.index,
          enabled: r.enabled,
          volume: r.volume,
          elementPaused: el?.paused,
          elementMuted: el?.muted,
          elementVolume: el?.volume,
          elementCurrentTime: el?.currentTime,
        };
      }),
    });
  }

  const apply = (next: ChannelConfigRow[], reason: string | null, changed?: number) => {
    onChannelConfigChange?.(next);
    if (!channelConfig) setOwnRows(next);
    rowsRef.current = next;
    if (singleFile && split.current) {
      next.forEach((r) => {
        const g = split.current!.gains[r.index];
        if (g) g.gain.setValueAtTime(rowGain(r), split.current!.context.currentTime);
      });
    } else if (changed !== undefined) {
      const r = next.find((x) => x.index === changed);
      const c = channels.current.find((x) => x.index === changed);
      if (r && c) {
        c.el.volume = elementVolume(r.volume);
        if (reason?.startsWith("toggle")) {
          if (r.enabled && mainEl && !mainEl.paused) {
            if (!hasChunks) c.el.currentTime = mainEl.currentTime;
            c.el.play().catch((e) => console.warn("Channel play failed:", e));
          } else if (!r.enabled) c.el.pause();
        }
      }
    }
    if (reason) logState(reason);
  };

  const firstWords = props.firstWordsByChannel ?? {};
  const hasFirstWords = Object.keys(firstWords).length > 0;
  const d = props.duration ?? 0;
  const sorted = useMemo(() => [...rows].sort((a, b) => a.index - b.index), [rows]);
  if (!paths.length && !recorderMix) return null;

  return (
    <div className="flex flex-col gap-2 text-sm" data-mixer>
      <button type="button" className="text-left font-medium" onClick={() => setExpanded((e) => !e)}>
        Multi-Channel Audio ({rows.length} channels{singleFile ? " - TRM" : ""}) {expanded ? "Hide" : "Show"}
      </button>
      {expanded ? (
        <>
          {hasFirstWords ? (
            <div className="rounded border p-2">
              <div className="text-xs font-medium">First words (jump to start per channel)</div>
              <div className="flex flex-wrap gap-1">
                {sorted.map((r) =>
                  firstWords[r.index] ? (
                    <button
                      key={r.index}
                      type="button"
                      title={`${r.label}: "${firstWords[r.index].text}" at ${formatMinSec(firstWords[r.index].start)}`}
                      onClick={() => sync.seek(firstWords[r.index].start, "multichannel")}
                    >
                      {r.label} "{firstWords[r.index].text}" {formatMinSec(firstWords[r.index].start)}
                    </button>
                  ) : null,
                )}
              </div>
            </div>
          ) : null}
          <div className="flex gap-2">
            <button
              type="button"
              title="Turn off all channels (transcript words from these channels will be hidden)"
              onClick={() => apply(setAllEnabled(rows, false), "disable-all-channels")}
            >
              Turn off all channels
            </button>
            <button type="button" title="Turn on all channels" onClick={() => apply(setAllEnabled(rows, true), "enable-all-channels")}>
              Turn on all
            </button>
          </div>
          {sorted.map((r) => (
            <div key={r.index} className="flex flex-col gap-1 rounded border p-2" data-mixer-row={r.index}>
              <div className="flex items-center gap-2">
                <input
                  type="checkbox"
                  role="switch"
                  aria-label={r.enabled ? "Disable channel" : "Enable channel"}
                  title={r.enabled ? "Disable channel" : "Enable channel"}
                  checked={r.enabled}
                  onChange={() => apply(toggleRow(rows, r.index), `toggle-channel-${r.index}`, r.index)}
                />
                {editing?.index === r.index ? (
                  <input
                    autoFocus
                    value={editing.text}
                    onChange={(e) => setEditing({ index: r.index, text: e.target.value })}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") {
                        apply(renameRow(rows, r.index, editing.text), null);
                        setEditing(null);
                      } else if (e.key === "Escape") setEditing(null);
                    }}
                    onBlur={() => {
                      apply(renameRow(rows, r.index, editing.text), null);
                      setEditing(null);
                    }}
                  />
                ) : (
                  <button type="button" data-channel-label title="Rename (speaker name)" onClick={() => setEditing({ index: r.index, text: r.label })}>
                    {r.label} ✎
                  </button>
                )}
                <span className="truncate text-xs text-muted-foreground">{baseName(r.path)}</span>
              </div>
              {firstWords[r.index] ? (
                <div className="text-xs">
                  First words (channel split): "{firstWords[r.index].text}"{" "}
                  <button type="button" title="Jump to first words" onClick={() => sync.seek(firstWords[r.index].start, "multichannel")}>
                    at {formatMinSec(firstWords[r.index].start)}
                  </button>
                </div>
              ) : null}
              <div className="flex items-center gap-2">
                <input
                  type="range"
                  min={0}
                  max={2}
                  step={0.01}
                  aria-label={`Gain for ${r.label}`}
                  disabled={!r.enabled}
                  value={r.volume}
                  onChange={(e) => apply(setRowVolume(rows, r.index, Number(e.target.value)), `set-volume-${r.index}`, r.index)}
                />
                <span className="w-12 tabular-nums">{Math.round(r.volume * 100)}%</span>
                {r.volume === 0 ? <span aria-label="Muted">🔇</span> : null}
              </div>
              <ChannelWaveformRow
                index={r.index}
                path={r.path}
                pathIsRecorder={singleFile}
                enabled={r.enabled}
                peaks={props.channelPeaks?.[r.index] ?? null}
                currentTime={sync.currentTime}
                duration={d}
              />
            </div>
          ))}
        </>
      ) : null}
    </div>
  );
}
