// Comparing the app's text with a reference transcript, line by line.
import { diffLines } from "diff";
import { useMemo } from "react";
import type { WordJson } from "../../api/types";
import { copyTextToClipboard } from "../../lib/clipboard";
import { DASH, PICK_FILE } from "./constants";

export type DiffVariant = "fullText" | "exportFormatted";

export interface ReferenceDiffPanelProps {
  referencePath: string;
  referenceContent: string;
  referenceError: string;
  conventionPath: string | null;
  onLoad: (path: string | null) => void;
  onPick: () => void;
  words: WordJson[];
  /** The export-formatted text of the current words, template and blank-line option. */
  formatExport: () => string;
  variant: DiffVariant;
  onVariant: (v: DiffVariant) => void;
}

export function ReferenceDiffPanel(p: ReferenceDiffPanelProps) {
  const appText = useMemo(
    () => (p.variant === "fullText" ? p.words.map((w) => w.word).join(" ") : p.formatExport()),
    [p.variant, p.words, p.formatExport],
  );
  const parts = useMemo(() => diffLines(p.referenceContent || "", appText), [p.referenceContent, appText]);
  return (
    <section className="space-y-2 text-sm" aria-label="Reference comparison">
      <div className="flex flex-wrap items-center gap-2">
        <span>Reference: {p.referencePath || p.conventionPath || DASH}</span>
        <button type="button" onClick={() => p.onLoad(p.conventionPath)}>
          Load .debug.txt
        </button>
        <button type="button" onClick={p.onPick}>
          {PICK_FILE}
        </button>
      </div>
      {p.referenceError && <p className="text-amber-400">{p.referenceError}</p>}
      <label className="flex items-center gap-2">
        App output:
        <select value={p.variant} onChange={(e) => p.onVariant(e.target.value as DiffVariant)}>
          <option value="fullText">Current fullText (saved)</option>
          <option value="exportFormatted">Export-formatted (speaker: text)</option>
        </select>
        <button type="button" onClick={() => void copyTextToClipboard(appText).catch((e: unknown) => window.alert(e instanceof Error ? e.message : String(e)))}>
          Copy app text
        </button>
      </label>
      <div className="grid grid-cols-2 gap-2">
        <div>
          <h4 className="font-medium">Reference</h4>
          <pre className="max-h-48 overflow-auto whitespace-pre-wrap text-xs" data-testid="reference-text">
            {p.referenceContent || DASH}
          </pre>
        </div>
        <div>
          <h4 className="font-medium">App ({p.variant === "fullText" ? "fullText" : "export"})</h4>
          <pre className="max-h-48 overflow-auto whitespace-pre-wrap text-xs">{appText || DASH}</pre>
        </div>
      </div>
      <h4 className="font-medium">Diff (reference vs app)</h4>
      <pre className="max-h-64 overflow-auto whitespace-pre-wrap text-xs" data-testid="reference-diff">
        {parts.map((part, i) => (
          <span key={i} className={part.added ? "text-green-400" : part.removed ? "text-red-400" : "text-muted-foreground"} data-diff={part.added ? "added" : part.removed ? "removed" : "same"}>
            {part.value}
          </span>
        ))}
      </pre>
    </section>
  );
}
