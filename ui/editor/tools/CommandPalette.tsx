// The command palette: a filtered list of the screen's commands, run with Enter or a click.
import { useEffect, useMemo, useRef, useState } from "react";
import { useKey, withCommand } from "../../shell/keys";
import { PALETTE_PLACEHOLDER, WORD_TIMINGS_HIDE, WORD_TIMINGS_SHOW, LASER_MAC } from "./constants";
import { selectedRange, useToolsPlayhead, type TimeRange, type ToolsPlayhead } from "./playhead";
import { formatMinSecTenths } from "../../lib/timeText";
import type { Checkpoint } from "./checkpoints";

export interface PaletteCommand {
  id: string;
  label: string;
  keywords: string[];
  disabled?: boolean;
  run: () => void | Promise<void>;
}

export interface CommandPaletteProps {
  open: boolean;
  onClose: () => void;
  checkpoints: Checkpoint[];
  onAddCheckpoint: (time: number) => void;
  onJumpToTime?: (time: number) => void;
  onToggleInsights: () => void;
  onToggleDebugCompare: () => void;
  onExpandChannelMixer: () => void;
  onOpenTextCleanup?: () => void;
  onCopySelectionQA: (r: TimeRange) => void | Promise<void>;
  onConvertSelectionQA: (r: TimeRange) => void | Promise<void>;
  onConfirmWordSelection?: (r: TimeRange) => void;
  laserPointerOn?: boolean;
  onToggleLaserPointer?: () => void;
  wordTimingsOn?: boolean;
  onToggleWordTimings?: () => void;
}

export function buildPaletteCommands(props: CommandPaletteProps, p: ToolsPlayhead): PaletteCommand[] {
  const t = p.currentTime;
  const sel = selectedRange(p);
  const origin = p.jumpOriginTime;
  const hasOrigin = typeof origin === "number" && Number.isFinite(origin);
  const jump = (to: number) => (props.onJumpToTime ? props.onJumpToTime(to) : p.seek(to, "palette"));
  const noCp = props.checkpoints.length === 0;
  const list: (PaletteCommand | null)[] = [
    {
      id: "play-pause",
      label: p.isPlaying ? "Pause audio" : "Play audio",
      keywords: ["play", "pause", "audio", "space", "cmd", "ctrl", "shortcut"],
      run: () => (p.isPlaying ? p.pause("palette") : p.play("palette")),
    },
    {
      id: "laser-pointer",
      label: props.laserPointerOn ? "Hide laser pointer" : "Show laser pointer",
      keywords: ["laser", "pointer", "present", "highlight", "spot", "demo"],
      disabled: !props.onToggleLaserPointer,
      run: () => props.onToggleLaserPointer?.(),
    },
    {
      id: "toggle-word-timings",
      label: props.wordTimingsOn ? WORD_TIMINGS_HIDE : WORD_TIMINGS_SHOW,
      keywords: ["word", "timings", "timestamp", "json", "start", "end", "transcript", "debug", "confidence", "whisper"],
      disabled: !props.onToggleWordTimings,
      run: () => props.onToggleWordTimings?.(),
    },
    {
      id: "jump-back-5",
      label: "Jump back 5s",
      keywords: ["jump", "back", "rewind", "seconds"],
      run: () => jump(Math.max(0, t - 5)),
    },
    {
      id: "jump-forward-5",
      label: "Jump forward 5s",
      keywords: ["jump", "forward", "skip", "seconds"],
      run: () => jump(Math.max(0, t + 5)),
    },
    {
      id: "checkpoint-next",
      label: "Next checkpoint",
      keywords: ["checkpoint", "next", "jump"],
      disabled: noCp,
      run: () => {
        const after = props.checkpoints.filter((c) => c.time > t).sort((a, b) => a.time - b.time)[0];
        if (after) p.seek(after.time, "checkpoint");
      },
    },
    {
      id: "checkpoint-prev",
      label: "Previous checkpoint",
      keywords: ["checkpoint", "prev", "back", "jump"],
      disabled: noCp,
      run: () => {
        const before = props.checkpoints.filter((c) => c.time < t).sort((a, b) => b.time - a.time)[0];
        if (before) p.seek(before.time, "checkpoint");
      },
    },
    {
      id: "checkpoint-add",
      label: "Add checkpoint at current time",
      keywords: ["checkpoint", "add", "mark"],
      run: () => props.onAddCheckpoint(t),
    },
    {
      id: "return-jump-origin",
      label: hasOrigin ? `Return to ${formatMinSecTenths(origin as number)} (where you came from)` : "Return to jump origin",
      keywords: ["return", "jump", "origin", "back", "previous", "where", "came", "swap"],
      disabled: !hasOrigin,
      run: () => p.returnToJumpOrigin(),
    },
    {
      id: "toggle-insights",
      label: "Toggle insights drawer",
      keywords: ["insights", "drawer", "review", "toggle"],
      run: props.onToggleInsights,
    },
    {
      id: "toggle-debug-compare",
      label: "Toggle debug / compare panel",
      keywords: ["debug", "compare", "reference", "toggle"],
      run: props.onToggleDebugCompare,
    },
    {
      id: "multi-channel-focus",
      label: "Open sticky channel mixer (Advanced)",
      keywords: ["multi", "channel", "trm", "controls", "mixer", "waveform", "advanced"],
      run: props.onExpandChannelMixer,
    },
    props.onOpenTextCleanup
      ? {
          id: "open-text-cleanup",
          label: "Open text cleanup (regex recipes)",
          keywords: ["regex", "recipe", "find", "replace", "macro", "cleanup", "text"],
          run: props.onOpenTextCleanup,
        }
      : null,
    {
      id: "convert-selection-qa",
      label: "Convert current selection to Q&A",
      keywords: ["q&a", "qa", "convert", "selection", "llm"],
      disabled: !sel,
      run: () => (sel ? props.onConvertSelectionQA(sel) : undefined),
    },
    {
      id: "copy-selection-qa",
      label: "Copy selection as Q&A",
      keywords: ["q&a", "qa", "copy", "selection", "llm"],
      disabled: !sel,
      run: () => (sel ? props.onCopySelectionQA(sel) : undefined),
    },
    props.onConfirmWordSelection
      ? {
          id: "confirm-word-selection",
          label: "Confirm selection (mark words reviewed)",
          keywords: ["confirm", "selection", "reviewed", "words", "approve"],
          disabled: !sel,
          run: () => {
            if (!sel) return;
            props.onConfirmWordSelection?.(sel);
            p.setSelection(null, "palette");
          },
        }
      : null,
  ];
  return list.filter((c): c is PaletteCommand => c !== null);
}

export function filterCommands(commands: PaletteCommand[], query: string): PaletteCommand[] {
  const q = query.trim().toLowerCase();
  if (!q) return commands;
  return commands.filter((c) => `${c.label} ${c.keywords.join(" ")}`.toLowerCase().includes(q));
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function CommandPalette(props: CommandPaletteProps) {
  const playhead = useToolsPlayhead();
  const [query, setQuery] = useState("");
  const [index, setIndex] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const commands = useMemo(() => filterCommands(buildPaletteCommands(props, playhead), query), [props, playhead, query]);

  useEffect(() => {
    if (!props.open) return;
    setQuery("");
    setIndex(0);
    setError(null);
    const id = window.setTimeout(() => inputRef.current?.focus(), 0);
    return () => window.clearTimeout(id);
  }, [props.open]);

  const runAt = async (i: number) => {
    const c = commands[i];
    if (!c || c.disabled) return;
    setError(null);
    try {
      await c.run();
      props.onClose();
    } catch (e) {
      setError(errorText(e));
    }
  };
  const latest = useRef({ commands, index, runAt, onClose: props.onClose });
  latest.current = { commands, index, runAt, onClose: props.onClose };

  // Cmd/Ctrl+K closes it; the page's own Cmd/Ctrl+K, which would open it again, comes after and does not run.
  useKey(
    {
      whileTyping: true,
      order: "last",
      exclusive: true,
      keyTest: (e) => withCommand(e) && e.key.toLowerCase() === "k",
      perform: () => latest.current.onClose(),
    },
    props.open,
  );
  useKey(
    {
      whileTyping: true,
      order: "last",
      keyTest: (e) => ["Escape", "ArrowDown", "ArrowUp", "Enter"].includes(e.key),
      perform: (e) => {
        const l = latest.current;
        if (e.key === "Escape") l.onClose();
        else if (e.key === "ArrowDown") setIndex((i) => (l.commands.length === 0 ? 0 : Math.min(l.commands.length - 1, i + 1)));
        else if (e.key === "ArrowUp") setIndex((i) => Math.max(0, i - 1));
        else void l.runAt(l.index);
      },
    },
    props.open,
  );

  if (!props.open) return null;
  return (
    <div
      className="fixed inset-0 z-[60] flex justify-center bg-black/40 pt-24"
      data-testid="command-palette-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      <div role="dialog" aria-modal="true" aria-label="Command palette" className="h-fit w-[32rem] max-w-[90vw] rounded-lg bg-popover text-popover-foreground shadow-xl">
        <div className="flex items-center gap-2 border-b p-2">
          <input
            ref={inputRef}
            className="flex-1 px-2 py-1 outline-none"
            placeholder={PALETTE_PLACEHOLDER}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setIndex(0);
            }}
          />
          <kbd className="text-xs text-muted-foreground">Esc</kbd>
        </div>
        {error && <div className="px-3 py-1 text-sm text-red-400">{error}</div>}
        <ul role="listbox" className="max-h-80 overflow-y-auto">
          {commands.length === 0 && <li className="px-3 py-2 text-sm text-muted-foreground">No commands match.</li>}
          {commands.map((c, i) => (
            <li
              key={c.id}
              role="option"
              aria-selected={i === index}
              aria-disabled={c.disabled || undefined}
              data-command-id={c.id}
              className={`flex cursor-pointer justify-between px-3 py-2 text-sm ${i === index ? "bg-white/10" : ""} ${c.disabled ? "opacity-40" : ""}`}
              onMouseEnter={() => setIndex(i)}
              onClick={() => {
                setIndex(i);
                void runAt(i);
              }}
            >
              <span>{c.label}</span>
              <span className="text-xs text-muted-foreground">Enter</span>
            </li>
          ))}
        </ul>
        <div className="border-t px-3 py-2 text-xs text-muted-foreground">
          Tip: <b>J/K/L</b> for jumps, <b>{LASER_MAC}</b> / <b>Ctrl+Shift+L</b> for laser pointer, <b>Cmd/Ctrl+K</b> for this
          palette.
        </div>
      </div>
    </div>
  );
}
