// The listen-only recorder-file player: the file streamed through one media element, split into channel gains.
//
// The recorder file is not decoded whole in the page (hours of four channels would not fit in memory); it
// plays from a media element whose one audio graph routes each channel through its own gain.
import { useEffect, useMemo, useRef, useState } from "react";
import { filePathToUrl } from "./audioUrl";
import { crossOriginFor, mediaGraph, resumeMediaGraph, splitChannels, type ChannelSplit } from "./mediaGraph";
import { probeChannelCount } from "./probe";
import { formatMinSec } from "../lib/timeText";

export interface TrmChannel {
  index: number;
  label: string;
  enabled: boolean;
  volume: number;
}

export interface AudioElementLike {
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  play(): Promise<void> | void;
  pause(): void;
}

export interface TrmChannelPlayerProps {
  trmFilePath: string;
  currentTime: number;
  onTimeChange: (t: number) => void;
  onDuration?: (seconds: number) => void;
  onPlayingChange?: (playing: boolean) => void;
  onAudioRef?: (el: AudioElementLike | null) => void;
}

function channelGain(c: TrmChannel | undefined): number {
  return c ? (c.enabled ? c.volume : 0) : 1;
}

export function TrmChannelPlayer(props: TrmChannelPlayerProps) {
  const { trmFilePath, currentTime, onTimeChange, onDuration, onPlayingChange, onAudioRef } = props;
  const [playing, setPlaying] = useState(false);
  const [duration, setDuration] = useState(0);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [channels, setChannels] = useState<TrmChannel[]>([]);
  const el = useRef<HTMLAudioElement | null>(null);
  const split = useRef<ChannelSplit | null>(null);
  const cb = useRef({ onTimeChange, onDuration, onPlayingChange });
  cb.current = { onTimeChange, onDuration, onPlayingChange };

  useEffect(() => {
    let cancelled = false;
    setLoading(true);
    setError(null);
    const audio = new Audio();
    audio.preload = "metadata";
    audio.dataset.trmPlayer = "true";
    el.current = audio;
    if (!mediaGraph(audio)) {
      console.error("Failed to initialize AudioContext:", new Error("Web Audio is unavailable"));
      setError("Failed to initialize audio system");
      setLoading(false);
      el.current = null;
      return;
    }
    (async () => {
      try {
        const [url, count] = await Promise.all([filePathToUrl(trmFilePath), probeChannelCount(trmFilePath)]);
        if (cancelled) return;
        // The element does not say why an address failed; the server's answer to a HEAD does.
        if (/^https?:/i.test(url)) {
          const res = await fetch(url, { method: "HEAD" });
          if (!res.ok) throw new Error(`Failed to fetch audio: ${res.status}`);
          if (cancelled) return;
        }
        const co = crossOriginFor(url);
        if (co) audio.crossOrigin = co;
        audio.src = url;
        await new Promise<void>((resolve, reject) => {
          audio.addEventListener("loadedmetadata", () => resolve(), { once: true });
          audio.addEventListener("error", () => reject(new Error(audio.error?.message || "media error")), { once: true });
        });
        if (cancelled) return;
        const list = Array.from({ length: count }, (_, i) => ({ index: i, label: `Channel ${i + 1}`, enabled: true, volume: 1 }));
        split.current = splitChannels(audio, count, list.map(channelGain));
        setChannels(list);
        setDuration(audio.duration);
        cb.current.onDuration?.(audio.duration);
        console.info("TRM audio loaded:", { duration: audio.duration, channels: count });
        setLoading(false);
      } catch (e) {
        if (cancelled) return;
        console.warn("Failed to load TRM audio:", e);
        setError("Failed to load audio file");
        setLoading(false);
      }
    })();
    const onEnded = () => {
      // Reaching the end returns to the start, paused.
      audio.pause();
      audio.currentTime = 0;
      setPlaying(false);
      cb.current.onPlayingChange?.(false);
      cb.current.onTimeChange(0);
    };
    audio.addEventListener("ended", onEnded);
    return () => {
      cancelled = true;
      audio.removeEventListener("ended", onEnded);
      audio.pause();
      split.current?.release();
      split.current = null;
      audio.removeAttribute("src");
      el.current = null;
    };
  }, [trmFilePath]);

  // Gains follow the mixer at once, also while playing.
  useEffect(() => {
    const s = split.current;
    if (!s) return;
    channels.forEach((c) => s.gains[c.index]?.gain.setValueAtTime(channelGain(c), s.context.currentTime));
  }, [channels]);

  useEffect(() => {
    if (!playing) return;
    let raf = 0;
    const frame = () => {
      const a = el.current;
      if (a) cb.current.onTimeChange(a.currentTime);
      raf = requestAnimationFrame(frame);
    };
    raf = requestAnimationFrame(frame);
    return () => cancelAnimationFrame(raf);
  }, [playing]);

  const seek = (t: number) => {
    const a = el.current;
    const d = duration;
    const target = Math.min(Math.max(t, 0), d > 0 ? d : 0);
    if (a) a.currentTime = target;
    onTimeChange(target);
  };
  const toggle = async () => {
    const a = el.current;
    if (!a) return;
    if (playing) {
      a.pause();
      setPlaying(false);
      onPlayingChange?.(false);
      return;
    }
    if (a.ended || a.currentTime >= duration) a.currentTime = 0;
    await resumeMediaGraph(a);
    try {
      await a.play();
      setPlaying(true);
      onPlayingChange?.(true);
    } catch (e) {
      console.warn("Play failed:", e);
    }
  };

  const toggleRef = useRef(toggle);
  toggleRef.current = toggle;
  const proxy = useMemo<AudioElementLike>(
    () => ({
      get currentTime() {
        return el.current?.currentTime ?? 0;
      },
      set currentTime(t: number) {
        seekRef.current(t);
      },
      get duration() {
        return duration;
      },
      get paused() {
        return !playing;
      },
      play: () => (playing ? undefined : toggleRef.current()),
      pause: () => (playing ? void toggleRef.current() : undefined),
    }),
    [duration, playing],
  );
  const seekRef = useRef(seek);
  seekRef.current = seek;
  useEffect(() => {
    onAudioRef?.(proxy);
    return () => onAudioRef?.(null);
  }, [proxy, onAudioRef]);

  if (error) return <div className="rounded border border-red-500 bg-red-500/10 p-3 text-red-600">{error}</div>;
  if (!channels.length && !loading) return <div>Loading channel information...</div>;
  const enabled = channels.filter((c) => c.enabled).length;
  const setChannel = (i: number, patch: Partial<TrmChannel>) =>
    setChannels((cs) => cs.map((c) => (c.index === i ? { ...c, ...patch } : c)));
  const pct = duration > 0 ? Math.min(100, Math.max(0, (currentTime / duration) * 100)) : 0;

  return (
    <div className="flex flex-col gap-3" data-trm-player>
      <div className="rounded border p-3">
        <div className="flex items-center gap-2">
          <button type="button" disabled={loading} onClick={() => seek((el.current?.currentTime ?? 0) - 10)}>
            Back 10s
          </button>
          <button type="button" disabled={loading} data-play-button onClick={toggle}>
            {loading ? <span className="inline-block animate-spin">◌</span> : playing ? "Pause" : "Play"}
          </button>
          <button type="button" disabled={loading} onClick={() => seek((el.current?.currentTime ?? 0) + 10)}>
            Forward 10s
          </button>
          <span className="font-mono text-sm" data-trm-time>
            {formatMinSec(currentTime)} / {formatMinSec(duration)}
          </span>
          <span className="text-sm">
            {enabled}/{channels.length} channels
          </span>
        </div>
        <div
          className="mt-2 h-2 w-full cursor-pointer rounded bg-slate-700"
          data-progress
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            if (duration > 0 && r.width > 0) seek(((e.clientX - r.left) / r.width) * duration);
          }}
        >
          <div className="h-full rounded bg-sky-500" style={{ width: `${pct}%` }} />
        </div>
      </div>
      <div className="rounded border p-3">
        <div className="flex items-center gap-2">
          <h3 className="font-medium">Multi-Channel Mixer</h3>
          <button type="button" title="Mute all channels" onClick={() => setChannels((cs) => cs.map((c) => ({ ...c, enabled: false })))}>
            Mute all
          </button>
          <button type="button" title="Unmute all channels" onClick={() => setChannels((cs) => cs.map((c) => ({ ...c, enabled: true })))}>
            Unmute all
          </button>
        </div>
        {channels.map((c) => (
          <div key={c.index} className="flex items-center gap-2" data-trm-channel={c.index}>
            <input
              type="checkbox"
              role="switch"
              checked={c.enabled}
              title={c.enabled ? "Mute channel" : "Unmute channel"}
              aria-label={c.enabled ? "Mute channel" : "Unmute channel"}
              onChange={() => setChannel(c.index, { enabled: !c.enabled })}
            />
            <span>{c.label}</span>
            <button type="button" onClick={() => setChannel(c.index, { volume: 0 })}>
              0
            </button>
            <input
              type="range"
              min={0}
              max={1}
              step={0.01}
              value={c.volume}
              disabled={!c.enabled}
              aria-label={`Volume for ${c.label}`}
              onChange={(e) => setChannel(c.index, { volume: Number(e.target.value) })}
            />
            <button type="button" onClick={() => setChannel(c.index, { volume: 1 })}>
              1
            </button>
            <span className="tabular-nums">{Math.round(c.volume * 100)}%</span>
          </div>
        ))}
      </div>
    </div>
  );
}
