// The rendered width of an element: measured on mount, by a resize observer and again after given delays.
import { useEffect, useState, type RefObject } from "react";

export function useElementWidth(ref: RefObject<HTMLElement | null>, delaysMs: number[] = [], initial = 0): number {
  const [width, setWidth] = useState(initial);
  const key = delaysMs.join(",");
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const w = el.getBoundingClientRect().width || el.clientWidth;
      if (w > 0) setWidth(w);
    };
    measure();
    const timers = key ? key.split(",").map((d) => window.setTimeout(measure, Number(d))) : [];
    let ro: ResizeObserver | null = null;
    if (typeof ResizeObserver !== "undefined") {
      ro = new ResizeObserver(measure);
      ro.observe(el);
    }
    return () => {
      timers.forEach((t) => window.clearTimeout(t));
      ro?.disconnect();
    };
  }, [ref, key]);
  return width;
}

export function devicePixelRatioOr1(): number {
  return typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
}
