// The listen-only player of a split recording: one streamed element per channel file, kept together by one clock.
//
// Channel files play from media elements rather than decoded buffers, so hours of audio never sit in the
// page's memory; the first element is the clock and the others follow it.
import { useEffect, useRef, useState } from "react";
import { filePathToUrl } from "./audioUrl";
import { crossOriginFor } from "./mediaGraph";
import { formatMinSec } from "../lib/timeText";
import { TrackWaveformRow } from "./TrackWaveformRow";
import type { ChannelFiles } from "./playableAudio";
import type { PeaksData } from "./waveformGeometry";

export interface TrackChannel {
  index: number;
  label: string;
  enabled: boolean;
  volume: number;
}
export interface MultiTrackConfig {
  channels: TrackChannel[];
}

export interface MultiTrackPlayerProps {
  channelFiles: ChannelFiles;
  channelConfig?: MultiTrackConfig | null;
  currentTime: number;
  onTimeChange: (t: number) => void;
  duration?: number;
  channelPeaks?: Record<number, PeaksData> | null;
  onConfigChange?: (c: MultiTrackConfig) => void;
}

/** Channel elements further than this from the clock are pulled back. */
const DRIFT_SEC = 0.15;

function defaultTrackConfig(paths: string[]): MultiTrackConfig {
  return { channels: paths.map((_, i) => ({ index: i, label: `Ch ${i + 1}`, enabled: true, volume: 1 })) };
}

export function MultiTrackPlayer(props: MultiTrackPlayerProps) {
  const paths = props.channelFiles.channelPaths ?? [];
  const pathsKey = paths.join("\n");
  const [ownConfig, setOwnConfig] = useState<MultiTrackConfig>(() => defaultTrackConfig(paths));
  const config = props.channelConfig ?? ownConfig;
  const [playing, setPlaying] = useState(false);
  const [length, setLength] = useState(props.duration && props.duration > 0 ? props.duration : 0);
  const [error, setError] = useState<string | null>(null);
  const [listOpen, setListOpen] = useState(true);
  const els = useRef<(HTMLAudioElement | null)[]>([]);
  const cb = useRef(props.onTimeChange);
  cb.current = props.onTimeChange;

  useEffect(() => {
    setOwnConfig(defaultTrackConfig(pathsKey ? pathsKey.split("\n") : []));
  }, [pathsKey]);

  useEffect(() => {
    let cancelled = false;
    const made: (HTMLAudioElement | null)[] = [];
    (async () => {
      const list = pathsKey ? pathsKey.split("\n") : [];
      for (const p of list) {
        try {
          const url = await filePathToUrl(p);
          if (cancelled) return;
          const a = new Audio();
          const co = crossOriginFor(url);
          if (co) a.crossOrigin = co;
          a.preload = "auto";
          a.src = url;
          a.dataset.trackIndex = String(made.length);
          made.push(a);
        } catch {
          console.warn(`Failed to load channel audio: ${p}`);
          made.push(null);
        }
      }
      if (cancelled) return;
      els.current = made;
      const first = made.find(Boolean);
      if (!first) {
        setError("Failed to load audio");
        return;
      }
      first.addEventListener("loadedmetadata", () => {
        if (Number.isFinite(first.duration) && first.duration > 0) setLength(first.duration);
      });
      first.addEventListener("ended", () => {
        // The clock stops at the end of the recording and reports the pause.
        for (const a of made) a?.pause();
        setPlaying(false);
        cb.current(first.duration);
      });
    })();
    return () => {
      cancelled = true;
      for (const a of made) {
        a?.pause();
        a?.removeAttribute("src");
      }
      els.current = [];
    };
  }, [pathsKey]);

  // Gains follow the configuration at once.
  useEffect(() => {
    els.current.forEach((a, i) => {
      const c = config.channels.find((x) => x.index === i);
      if (a) a.volume = c ? (c.enabled ? Math.min(1, Math.max(0, c.volume)) : 0) : 1;
    });
  }, [config, playing]);

  useEffect(() => {
    if (!playing) return;
    let raf = 0;
    const frame = () => {
      const [clock, ...rest] = els.current.filter(Boolean) as HTMLAudioElement[];
      if (clock) {
        cb.current(clock.currentTime);
        for (const a of rest) if (Math.abs(a.currentTime - clock.currentTime) > DRIFT_SEC) a.currentTime = clock.currentTime;
      }
      raf = requestAnimationFrame(frame);
    };
    raf = requestAnimationFrame(frame);
    return () => cancelAnimationFrame(raf);
  }, [playing]);

  const live = () => els.current.filter(Boolean) as HTMLAudioElement[];
  const play = async () => {
    try {
      const list = live();
      const at = props.currentTime >= length && length > 0 ? 0 : props.currentTime;
      for (const a of list) a.currentTime = at;
      await Promise.all(list.map((a) => a.play()));
      setPlaying(true);
    } catch (e) {
      console.warn("Play failed:", e);
      setError("Playback failed");
    }
  };
  const pause = () => {
    for (const a of live()) a.pause();
    setPlaying(false);
  };
  const seek = (t: number) => {
    const target = Math.max(0, length > 0 ? Math.min(t, length) : t);
    for (const a of live()) a.currentTime = target;
    props.onTimeChange(target);
  };
  const setConfig = (next: MultiTrackConfig) => {
    if (!props.channelConfig) setOwnConfig(next);
    props.onConfigChange?.(next);
  };
  const setChannel = (i: number, patch: Partial<TrackChannel>) =>
    setConfig({ channels: config.channels.map((c) => (c.index === i ? { ...c, ...patch } : c)) });

  const pct = length > 0 ? Math.min(100, Math.max(0, (props.currentTime / length) * 100)) : 0;
  const enabled = config.channels.filter((c) => c.enabled).length;
  return (
    <div className="flex flex-col gap-3" data-multitrack-player>
      {error ? <div className="text-sm text-red-600">{error}</div> : null}
      <div className="flex items-center gap-2">
        <button type="button" data-play-button onClick={() => (playing ? pause() : play())}>
          {playing ? "Pause" : "Play"}
        </button>
        <span className="font-mono text-sm" data-multitrack-time>
          {formatMinSec(props.currentTime)} / {formatMinSec(length)}
        </span>
      </div>
      <div
        className="h-2 w-full cursor-pointer rounded bg-slate-700"
        data-progress
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          if (length > 0 && r.width > 0) seek(((e.clientX - r.left) / r.width) * length);
        }}
      >
        <div className="h-full rounded bg-sky-500" style={{ width: `${pct}%` }} />
      </div>
      {config.channels.length > 1 ? (
        <div>
          <button type="button" onClick={() => setListOpen((o) => !o)}>
            {enabled}/{config.channels.length} channels
          </button>
          {listOpen ? (
            <div className="mt-2 flex flex-col gap-2">
              <div className="flex items-center gap-2">
                <h3 className="font-medium">Track volumes</h3>
                <button
                  type="button"
                  title="Turn off all channels"
                  onClick={() => setConfig({ channels: config.channels.map((c) => ({ ...c, enabled: false })) })}
                >
                  Mute all
                </button>
                <button
                  type="button"
                  title="Turn on all channels"
                  onClick={() => setConfig({ channels: config.channels.map((c) => ({ ...c, enabled: true })) })}
                >
                  Unmute all
                </button>
              </div>
              {config.channels.map((c) => (
                <div key={c.index} className="flex flex-col gap-1" data-track={c.index}>
                  <div className="flex items-center gap-2">
                    <label className="flex items-center gap-1">
                      <input type="checkbox" checked={c.enabled} onChange={() => setChannel(c.index, { enabled: !c.enabled })} />
                      {c.label}
                    </label>
                    <input
                      type="range"
                      min={0}
                      max={1}
                      step={0.05}
                      value={c.volume}
                      aria-label={`Volume for ${c.label}`}
                      onChange={(e) => setChannel(c.index, { volume: Number(e.target.value) })}
                    />
                    <span className="tabular-nums">{Math.round(c.volume * 100)}%</span>
                  </div>
                  {length > 0 ? (
                    <TrackWaveformRow
                      index={c.index}
                      label={c.label}
                      enabled={c.enabled}
                      peaks={props.channelPeaks?.[c.index] ?? null}
                      currentTime={props.currentTime}
                      length={length}
                      onSeek={seek}
                    />
                  ) : null}
                </div>
              ))}
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
