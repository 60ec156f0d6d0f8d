// A large red marker that follows the pointer, for showing the transcript on a shared screen.
import { useEffect, useState } from "react";
import { useKey, withCommand } from "../../shell/keys";
import { LASER_LABEL, LASER_MAC } from "./constants";

export interface LaserPointerProps {
  enabled: boolean;
  onEnabledChange: (on: boolean) => void;
}

export function LaserPointer({ enabled, onEnabledChange }: LaserPointerProps) {
  const [pos, setPos] = useState({ x: 0, y: 0 });
  useKey({
    whileTyping: true,
    order: "last",
    keyTest: (e) => (e.key === "Escape" && enabled) || (withCommand(e) && e.shiftKey && e.key.toLowerCase() === "l"),
    perform: (e) => onEnabledChange(e.key !== "Escape" && !enabled),
  });

  useEffect(() => {
    if (!enabled) return;
    setPos({ x: window.innerWidth / 2, y: window.innerHeight / 2 });
    let pending: { x: number; y: number } | null = null;
    let frame: number | null = null;
    const queue = (x: number, y: number) => {
      pending = { x, y };
      if (frame === null) {
        frame = requestAnimationFrame(() => {
          frame = null;
          if (pending) setPos(pending);
        });
      }
    };
    const onMouse = (e: MouseEvent) => queue(e.clientX, e.clientY);
    const onTouch = (e: TouchEvent) => {
      const t = e.touches[0];
      if (t) queue(t.clientX, t.clientY);
    };
    window.addEventListener("mousemove", onMouse, { passive: true });
    window.addEventListener("touchmove", onTouch, { passive: true });
    return () => {
      window.removeEventListener("mousemove", onMouse);
      window.removeEventListener("touchmove", onTouch);
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [enabled]);

  if (!enabled) return null;
  const red = (a: number) => `rgba(239, 68, 68, ${a})`;
  return (
    <div aria-hidden="true" data-testid="laser-pointer" className="pointer-events-none fixed inset-0 z-[70]">
      <div style={{ position: "absolute", left: pos.x, top: pos.y }} data-testid="laser-marker">
        <div style={{ position: "absolute", left: -48, top: -0.5, width: 96, height: 1, background: red(0.35) }} />
        <div style={{ position: "absolute", left: -0.5, top: -48, width: 1, height: 96, background: red(0.35) }} />
        <div className="animate-ping" style={{ position: "absolute", left: -16, top: -16, width: 32, height: 32, borderRadius: "50%", border: `2px solid ${red(0.3)}` }} />
        <div
          style={{
            position: "absolute",
            left: -6,
            top: -6,
            width: 12,
            height: 12,
            borderRadius: "50%",
            background: "#ef4444",
            border: "2px solid white",
            boxShadow: `0 0 14px 4px ${red(0.85)}, 0 0 28px 8px ${red(0.35)}`,
          }}
        />
        <div style={{ position: "absolute", left: -2, top: -2, width: 4, height: 4, borderRadius: "50%", background: "white" }} />
      </div>
      <div
        className="absolute left-2 rounded bg-black/70 px-2 py-1 text-xs text-white"
        style={{ top: "calc(var(--proofreader-sticky-height, 4.5rem) + 0.5rem)" }}
      >
        {LASER_LABEL}
        <span className="opacity-70">Esc off</span> · <span className="opacity-70">{LASER_MAC}</span> /{" "}
        <span className="opacity-70">Ctrl+Shift+L</span> toggle
      </div>
    </div>
  );
}
