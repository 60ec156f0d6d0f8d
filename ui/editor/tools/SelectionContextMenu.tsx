// The right-click menu and the floating "Q&A" button for the selected time range, with the word inspector.
import { ChevronDown, Copy, FileJson, Loader2, Play, Type } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { WordJson } from "../../api/types";
import { useEscape } from "../../shell/keys";
import { CHANGE_SPEAKER, RANGE_SEPARATOR, RETRANSCRIBE_CHANNEL_PREFIX } from "./constants";
import { selectedRange, useToolsPlayhead, type TimeRange } from "./playhead";
import { WordJsonInspector } from "./WordJsonInspector";
import { formatMinSec } from "../../lib/timeText";
import { wordsInRange } from "./words";

const INSPECTOR_TITLE = "Selection · word timings (JSON)";

export interface SelectionContextMenuProps {
  localWords: WordJson[];
  children?: ReactNode;
  onOpenSelectionPreview?: (arg: { range: TimeRange; anchor: { left: number; top: number } }) => void;
  onRetranscribeMixRange?: (r: TimeRange) => void;
  onRetranscribeChannelRange?: (index: number, r: TimeRange) => void;
  retranscribeChannelOptions?: { index: number; label: string }[];
  listenTrailEnabled?: boolean;
  onRemoveProofForRange?: (r: TimeRange) => void;
  onRenameSpeakerForTimeRange?: (r: TimeRange, label: string) => void;
  onCopyQA: (r: TimeRange) => unknown | Promise<unknown>;
  onConvertQA: (r: TimeRange) => unknown | Promise<unknown>;
}

export function inspectorPayload(words: WordJson[], range: TimeRange, source: "contextMenu" | "floating") {
  const inRange = wordsInRange(words, range);
  return { source, timeRangeSec: { start: range.start, end: range.end }, wordCount: inRange.length, words: inRange };
}

export function menuPosition(x: number, y: number) {
  return { left: Math.max(8, Math.min(x, window.innerWidth - 268)), top: Math.max(8, Math.min(y + 4, window.innerHeight - 8)) };
}

export function SelectionContextMenu(props: SelectionContextMenuProps) {
  const playhead = useToolsPlayhead();
  const selection = selectedRange(playhead);
  const [menu, setMenu] = useState<{ left: number; top: number; range: TimeRange } | null>(null);
  const [dropdown, setDropdown] = useState(false);
  const [copyBusy, setCopyBusy] = useState(false);
  const [convertBusy, setConvertBusy] = useState(false);
  const [inspector, setInspector] = useState<unknown>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const floatRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!menu) return;
    const onDown = (e: MouseEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenu(null);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [menu]);
  useEscape(() => setMenu(null), !!menu);

  useEffect(() => {
    if (!dropdown) return;
    const onDown = (e: MouseEvent) => {
      if (!floatRef.current?.contains(e.target as Node)) setDropdown(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [dropdown]);

  useEffect(() => {
    if (!selection) setDropdown(false);
  }, [selection]);

  const hasWords = (r: TimeRange) => wordsInRange(props.localWords, r).length > 0;

  const runQa = async (kind: "copy" | "convert", r: TimeRange | null) => {
    if (!r || !(r.end > r.start) || !hasWords(r)) return;
    const setBusy = kind === "copy" ? setCopyBusy : setConvertBusy;
    setBusy(true);
    try {
      await (kind === "copy" ? props.onCopyQA(r) : props.onConvertQA(r));
      setMenu(null);
      setDropdown(false);
    } catch {
      // The page reports its own failures; the menu stays as it was.
    } finally {
      setBusy(false);
    }
  };

  const openInspector = (r: TimeRange, source: "contextMenu" | "floating") => setInspector(inspectorPayload(props.localWords, r, source));

  const channelOptions = props.onRetranscribeChannelRange ? (props.retranscribeChannelOptions ?? []) : [];
  const listenGroup = !!props.onOpenSelectionPreview || !!props.onRetranscribeMixRange || channelOptions.length > 0;
  const reviewGroup = !!props.onRemoveProofForRange || !!props.onRenameSpeakerForTimeRange;
  const trailOn = props.listenTrailEnabled ?? true;
  const item = "flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm hover:bg-white/10 disabled:opacity-40";

  return (
    <div
      className="relative"
      data-testid="selection-context-container"
      onContextMenu={(e) => {
        const target = e.target as Element;
        if (target.closest?.('[data-proofreader-plain-transcript="true"]')) return;
        if (!selection) return;
        e.preventDefault();
        setMenu({ ...menuPosition(e.clientX, e.clientY), range: selection });
      }}
    >
      {props.children}
      {selection && (
        <div ref={floatRef} className="absolute right-2 top-2 z-20">
          <button type="button" title="Q&A actions for selection" onClick={() => setDropdown((d) => !d)}>
            Q&A <ChevronDown size={14} className={`inline ${dropdown ? "rotate-180" : ""}`} />
          </button>
          {dropdown && (
            <div role="menu" className="absolute right-0 mt-1 w-64 rounded border bg-popover text-popover-foreground shadow">
              <button
                type="button"
                role="menuitem"
                className={item}
                disabled={!hasWords(selection)}
                onClick={() => {
                  openInspector(selection, "floating");
                  setDropdown(false);
                }}
              >
                Inspect highlighted words JSON
              </button>
              <button type="button" role="menuitem" className={item} disabled={!hasWords(selection) || copyBusy} onClick={() => void runQa("copy", selection)}>
                Copy as Q&A
              </button>
              <button
                type="button"
                role="menuitem"
                className={item}
                disabled={!hasWords(selection) || convertBusy}
                onClick={() => void runQa("convert", selection)}
              >
                Convert to Q&A (in-place)
              </button>
            </div>
          )}
        </div>
      )}
      {menu && (
        <div
          ref={menuRef}
          role="menu"
          aria-label="Selection actions"
          className="fixed z-[80] min-w-[220px] max-w-[280px] rounded border bg-popover text-popover-foreground py-1 shadow-lg"
          style={{ left: menu.left, top: menu.top }}
        >
          <div className="px-3 py-1 text-xs text-muted-foreground">
            {formatMinSec(menu.range.start)}
            {RANGE_SEPARATOR}
            {formatMinSec(menu.range.end)}
          </div>
          {listenGroup && (
            <>
              {props.onOpenSelectionPreview && (
                <button
                  type="button"
                  role="menuitem"
                  className={item}
                  onClick={() => {
                    const m = menu;
                    setMenu(null);
                    props.onOpenSelectionPreview?.({ range: m.range, anchor: { left: m.left, top: m.top } });
                  }}
                >
                  <Play size={14} /> Play selection (preview)
                </button>
              )}
              {props.onRetranscribeMixRange && (
                <button
                  type="button"
                  role="menuitem"
                  className={item}
                  onClick={() => {
                    setMenu(null);
                    props.onRetranscribeMixRange?.(menu.range);
                  }}
                >
                  Retranscribe (mix)
                </button>
              )}
              {channelOptions.map((o) => (
                <button
                  key={o.index}
                  type="button"
                  role="menuitem"
                  className={item}
                  onClick={() => {
                    setMenu(null);
                    props.onRetranscribeChannelRange?.(o.index, menu.range);
                  }}
                >
                  {RETRANSCRIBE_CHANNEL_PREFIX}
                  {o.label || `Channel ${o.index + 1}`}
                </button>
              ))}
              <hr />
            </>
          )}
          {reviewGroup && (
            <>
              {props.onRemoveProofForRange && (
                <button
                  type="button"
                  role="menuitem"
                  className={item}
                  disabled={!trailOn}
                  title={trailOn ? undefined : "Turn on listen trail (ear icon) first"}
                  onClick={() => {
                    setMenu(null);
                    props.onRemoveProofForRange?.(menu.range);
                  }}
                >
                  Remove proof (clear green) for selection
                </button>
              )}
              {props.onRenameSpeakerForTimeRange && (
                <button
                  type="button"
                  role="menuitem"
                  className={item}
                  onClick={() => {
                    const answer = window.prompt("New speaker label for selected words (e.g. CH-1234):", "");
                    const label = answer?.trim();
                    if (!label) return;
                    setMenu(null);
                    props.onRenameSpeakerForTimeRange?.(menu.range, label);
                  }}
                >
                  {CHANGE_SPEAKER}
                </button>
              )}
              <hr />
            </>
          )}
          <button
            type="button"
            role="menuitem"
            className={item}
            disabled={!hasWords(menu.range)}
            onClick={() => {
              openInspector(menu.range, "contextMenu");
              setMenu(null);
            }}
          >
            <FileJson size={14} /> Inspect highlighted words JSON
          </button>
          <button
            type="button"
            role="menuitem"
            className={item}
            disabled={!hasWords(menu.range) || copyBusy}
            onClick={() => void runQa("copy", menu.range)}
          >
            {copyBusy ? <Loader2 size={14} className="animate-spin" /> : <Copy size={14} />} Copy as Q&A
          </button>
          <button
            type="button"
            role="menuitem"
            className={item}
            disabled={!hasWords(menu.range) || convertBusy}
            onClick={() => void runQa("convert", menu.range)}
          >
            {convertBusy ? <Loader2 size={14} className="animate-spin" /> : <Type size={14} />} Convert to Q&A (in-place)
          </button>
        </div>
      )}
      <WordJsonInspector open={inspector !== null} onClose={() => setInspector(null)} payload={inspector} title={INSPECTOR_TITLE} />
    </div>
  );
}
