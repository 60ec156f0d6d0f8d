// The transport's level meter: a branch of the element's one graph, read each frame and written straight to the page.
import { useEffect, useRef, type RefObject } from "react";
import { attachAnalyser } from "./mediaGraph";
import { levelMeterStep, levelMeterWidth } from "./transport";

export interface LevelMeterRefs {
  meterRef: RefObject<HTMLSpanElement | null>;
  meterBarRef: RefObject<HTMLSpanElement | null>;
}

/** The tap is rebuilt per address, and taken whether or not the meter is on show (the compact bar hides it). */
export function useLevelMeter(audioRef: RefObject<HTMLAudioElement | null>, audioSrc: string | null | undefined): LevelMeterRefs {
  const meterRef = useRef<HTMLSpanElement | null>(null);
  const meterBarRef = useRef<HTMLSpanElement | null>(null);
  useEffect(() => {
    const el = audioRef.current;
    if (!el || !audioSrc) return;
    let tap: ReturnType<typeof attachAnalyser> = null;
    try {
      tap = attachAnalyser(el, 1024, 0.78);
    } catch {
      tap = null;
    }
    if (!tap) return;
    const buf = new Float32Array(tap.analyser.fftSize);
    let shown = 0;
    let raf = 0;
    // The meter is written straight to its element: as React state it rendered the whole bar a frame.
    const show = (level: number) => {
      const text = level.toFixed(3);
      if (meterRef.current && meterRef.current.dataset.level !== text) {
        meterRef.current.dataset.level = text;
        if (meterBarRef.current) meterBarRef.current.style.width = levelMeterWidth(level);
      }
    };
    const frame = () => {
      tap!.analyser.getFloatTimeDomainData(buf);
      let sum = 0;
      for (let i = 0; i < buf.length; i++) sum += buf[i] * buf[i];
      shown = levelMeterStep(shown, Math.sqrt(sum / buf.length));
      show(shown);
      raf = requestAnimationFrame(frame);
    };
    raf = requestAnimationFrame(frame);
    return () => {
      cancelAnimationFrame(raf);
      tap!.detach();
      show(0);
    };
  }, [audioRef, audioSrc]);
  return { meterRef, meterBarRef };
}

export function LevelMeter({ meterRef, meterBarRef }: LevelMeterRefs) {
  return (
    <span ref={meterRef} className="flex items-center gap-1 text-xs" data-level-meter data-level={(0).toFixed(3)}>
      lvl
      <span className="inline-block h-1.5 w-16 overflow-hidden rounded bg-slate-700">
        <span ref={meterBarRef} className="block h-full bg-emerald-400" style={{ width: levelMeterWidth(0) }} />
      </span>
    </span>
  );
}
