// The start-up splash: the product name fading from white to the dark theme over 1.2 s.
import { useEffect, useRef, useState } from "react";
import { useKey } from "./keys";

const SPLASH_MS = 1200;
// The class of the page's root that keeps it in the splash's first colour until the splash ends
// (see index.html), so no dark frame shows before the splash's first one.
export const STARTING_CLASS = "zel-starting";

export function splashFrame(elapsedMs: number) {
  const t = Math.min(Math.max(elapsedMs, 0) / SPLASH_MS, 1);
  const p = Math.pow(t, 0.6);
  const e = p < 0.5 ? 2 * p * p : -1 + (4 - 2 * p) * p;
  const background = Math.round(Math.round(255 - 208 * e) * (1 - 0.1 * e));
  const text = Math.round(250 * e);
  return { t, p, e, background, text };
}

export function SplashScreen({ onFinish }: { onFinish: () => void }) {
  const [elapsed, setElapsed] = useState(0);
  const finished = useRef(false);
  const frame = useRef(0);
  const finishRef = useRef(onFinish);
  finishRef.current = onFinish;

  const finish = () => {
    if (finished.current) return;
    finished.current = true;
    document.documentElement.classList.remove(STARTING_CLASS);
    finishRef.current();
  };
  useKey({
    whileTyping: true,
    keyTest: (e) => e.key === "Escape",
    perform: () => {
      if (finished.current) return;
      cancelAnimationFrame(frame.current);
      setElapsed(SPLASH_MS);
      finish();
    },
  });

  useEffect(() => {
    const start = performance.now();
    const tick = () => {
      const ms = performance.now() - start;
      setElapsed(ms);
      if (splashFrame(ms).t >= 1) {
        finish();
        return;
      }
      frame.current = requestAnimationFrame(tick);
    };
    frame.current = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame.current);
  }, []);

  const f = splashFrame(elapsed);
  // In the page's flow, not fixed: the engine gives a fixed box that covers the window a layer of its
  // own, megabytes of memory for as long as the splash shows.
  const bg = `rgb(${f.background}, ${f.background}, ${f.background})`;
  const fg = `rgb(${f.text}, ${f.text}, ${f.text})`;
  return (
    <div data-testid="splash" className="flex h-screen items-center justify-center" style={{ backgroundColor: bg, color: fg }}>
      <span style={{ fontFamily: "SharpSansBold, sans-serif", fontWeight: 700, fontSize: "2.25rem" }}>ZEL-II</span>
    </div>
  );
}
