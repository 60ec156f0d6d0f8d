// Floating card with the word under the playhead, its stored times, origin and timing flags.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useMemo, type ReactNode } from "react";
import { CARD_CAPTION, CARD_FOOTER } from "../timing/constants";
import { wordTimingFlags, wordTimingSuffix, wordTimingTooltip } from "../timing/flags";
import { formatTimeRange } from "../timing/formats";
import { tokenOriginLabel } from "../timing/origins";
import type { WordJson } from "../timing/words";
import { findActiveWord } from "./activeWord";
import { useCardPlayhead, type CardPlayhead } from "./playhead";

export interface ActiveWordHudProps {
  /** The transcript's whole word list, every channel, in list order. */
  words: readonly WordJson[];
  showWordTimings: boolean;
  /** The shared playhead (the audio provider's state fits); without it, the nearest card playhead context. */
  playhead?: CardPlayhead;
}

export function ActiveWordHud({ words, showWordTimings, playhead }: ActiveWordHudProps) {
  const fromContext = useCardPlayhead();
  const { currentTime, seek } = playhead ?? fromContext;
  const view = useMemo(
    () => (showWordTimings ? findActiveWord(words, currentTime) : undefined),
    [words, currentTime, showWordTimings],
  );
  if (!view) return null;
  const { word, prev, prevStart, nextStart } = view;
  const info = wordTimingFlags(prev, word);
  const suffix = wordTimingSuffix(info);
  const origin = tokenOriginLabel(word.tokenOrigin);
  const step = (target: number | undefined) => {
    if (target !== undefined) seek(Math.max(0, target), "text");
  };
  return (
    <div
      className="pointer-events-none fixed right-4 z-[70]"
      style={{
        bottom: "calc(var(--proofreader-sticky-height, 5rem) + 0.75rem)",
        maxWidth: "min(22rem, calc(100vw - 2rem))",
      }}
      data-testid="active-word-hud"
    >
      <div
        className="pointer-events-auto rounded-lg border border-slate-700 bg-slate-900/95 px-3 py-2 text-slate-100 shadow-lg"
        title={wordTimingTooltip(prev, word)}
      >
        <div className="flex items-center justify-between gap-2 text-xs text-slate-400">
          <span>{CARD_CAPTION}</span>
          <span className="flex gap-1">
            <StepButton label="Previous word" target={prevStart} onStep={step} icon={<ChevronLeft size={14} aria-hidden="true" />} />
            <StepButton label="Next word" target={nextStart} onStep={step} icon={<ChevronRight size={14} aria-hidden="true" />} />
          </span>
        </div>
        {origin && (
          <span className="mt-1 inline-block rounded bg-slate-700 px-1.5 text-[0.7rem]" data-testid="active-word-origin">
            {origin}
          </span>
        )}
        <div className="mt-1 break-words text-base font-semibold" data-testid="active-word-text">
          {word.word}
        </div>
        <div className="font-mono text-xs" data-testid="active-word-range">
          {formatTimeRange(word.start, word.end)}
        </div>
        {suffix && (
          <div className="font-mono text-xs text-slate-300" data-testid="active-word-suffix">
            {suffix}
          </div>
        )}
        <div className="mt-1 text-[0.7rem] text-slate-500">{CARD_FOOTER}</div>
      </div>
    </div>
  );
}

function StepButton(props: { label: string; target: number | undefined; onStep: (t: number | undefined) => void; icon: ReactNode }) {
  return (
    <button
      type="button"
      title={props.label}
      aria-label={props.label}
      disabled={props.target === undefined}
      onClick={() => props.onStep(props.target)}
      className="rounded p-0.5 hover:bg-slate-700 disabled:opacity-40"
    >
      {props.icon}
    </button>
  );
}
