// A small movable window that shows the selected words as JSON; its position survives reloads.
import { X } from "lucide-react";
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { copyTextToClipboard } from "../../lib/clipboard";

export const INSPECTOR_POS_KEY = "zel-proofreader-json-inspector-pos";
const FALLBACK_SIZE = { width: 380, height: 240 };

export interface InspectorPosition {
  left: number;
  top: number;
}

function readInspectorPosition(): InspectorPosition | null {
  try {
    const raw = window.localStorage.getItem(INSPECTOR_POS_KEY);
    if (!raw) return null;
    const v = JSON.parse(raw) as Partial<InspectorPosition> | null;
    return v && typeof v.left === "number" && typeof v.top === "number" && Number.isFinite(v.left) && Number.isFinite(v.top)
      ? { left: v.left, top: v.top }
      : null;
  } catch {
    return null;
  }
}

const defaultPosition = (): InspectorPosition => ({
  left: Math.max(16, window.innerWidth - 420),
  top: Math.max(80, window.innerHeight * 0.35),
});

function clampInspectorPosition(left: number, top: number, size: { width: number; height: number }): InspectorPosition {
  return {
    left: Math.max(8, Math.min(window.innerWidth - size.width - 8, left)),
    top: Math.max(8, Math.min(window.innerHeight - size.height - 8, top)),
  };
}

function inspectorText(payload: unknown): string {
  try {
    const s = JSON.stringify(payload, null, 2);
    return s === undefined ? String(payload) : s;
  } catch {
    return String(payload);
  }
}

export interface WordJsonInspectorProps {
  open: boolean;
  onClose: () => void;
  payload: unknown;
  title: string;
}

export function WordJsonInspector({ open, onClose, payload, title }: WordJsonInspectorProps) {
  const [pos, setPos] = useState<InspectorPosition>(defaultPosition);
  const boxRef = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number; left: number; top: number } | null>(null);
  const posRef = useRef(pos);
  posRef.current = pos;

  useEffect(() => {
    if (open) setPos(readInspectorPosition() ?? defaultPosition());
  }, [open]);

  if (!open) return null;
  const text = inspectorText(payload);
  const size = () => {
    const r = boxRef.current?.getBoundingClientRect();
    return r && r.width > 0 && r.height > 0 ? { width: r.width, height: r.height } : FALLBACK_SIZE;
  };
  const end = (e: ReactPointerEvent) => {
    if (!drag.current) return;
    drag.current = null;
    try {
      window.localStorage.setItem(INSPECTOR_POS_KEY, JSON.stringify(posRef.current));
    } catch {
      // A position that cannot be kept only restarts at the default.
    }
    try {
      (e.currentTarget as HTMLElement).releasePointerCapture?.(e.pointerId);
    } catch {
      // Capture already released.
    }
  };
  return (
    <div
      ref={boxRef}
      role="dialog"
      aria-labelledby="word-json-inspector-title"
      data-testid="word-json-inspector"
      className="fixed z-[90] flex flex-col rounded-lg border bg-popover text-popover-foreground shadow-xl"
      style={{ left: pos.left, top: pos.top, width: "min(28rem, calc(100vw - 2rem))", maxHeight: "min(70vh, 32rem)" }}
    >
      <div
        className="flex cursor-move select-none items-center gap-2 border-b px-2 py-1"
        data-testid="word-json-inspector-bar"
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          try {
            e.currentTarget.setPointerCapture?.(e.pointerId);
          } catch {
            // Capture is a convenience.
          }
          drag.current = { x: e.clientX, y: e.clientY, left: posRef.current.left, top: posRef.current.top };
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d) return;
          setPos(clampInspectorPosition(d.left + e.clientX - d.x, d.top + e.clientY - d.y, size()));
        }}
        onPointerUp={end}
        onPointerCancel={end}
      >
        <span id="word-json-inspector-title" className="flex-1 text-sm font-medium">
          {title}
        </span>
        <button type="button" onPointerDown={(e) => e.stopPropagation()} onClick={() => void copyTextToClipboard(text).catch((e: unknown) => window.alert(e instanceof Error ? e.message : String(e)))}>
          Copy
        </button>
        <button type="button" aria-label="Close" onPointerDown={(e) => e.stopPropagation()} onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <pre className="overflow-auto p-2 text-xs">{text}</pre>
    </div>
  );
}
