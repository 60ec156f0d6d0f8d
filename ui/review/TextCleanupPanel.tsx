// The text tools tab: regular-expression cleanup recipes with a live preview, apply and one undo step.
import { useEffect, useMemo, useRef, useState } from "react";
import type { WordJson } from "../api/types";
import { errorText } from "../api/bridge";
import { randomBase36 } from "../lib/ids";
import { applyTextToScope, scopeRange, scopeText, type TimeRange } from "./cleanupScope";
import { ARROW, EMPTY_REPLACEMENT, LOADING_RECIPES } from "./constants";
import { BUILTIN_REGEX_RECIPES, hasApplicableStep, kMaxSteps, validateRegexStep, type RegexRecipe, type RegexRecipeStep, type StepReport } from "./regexEngine";
import { RegexPreviewRunner, type PreviewOutcome } from "./regexPreview";
import { deleteRegexRecipe, loadRegexRecipes, upsertRegexRecipe } from "./recipeStore";

export interface TextCleanupPanelProps {
  words: WordJson[];
  selection: TimeRange | null | undefined;
  onApplyWords: (words: WordJson[]) => void;
  /** Tests give a runner without a worker or with a short budget. */
  previewRunner?: RegexPreviewRunner;
}

const newStep = (): RegexRecipeStep => ({ id: `step-${randomBase36(7)}`, label: "", pattern: "", flags: "g", replacement: "", enabled: true });

const clip = (s: string) => (s === "" ? "(empty)" : s.slice(0, 600));

export function TextCleanupPanel({ words, selection, onApplyWords, previewRunner }: TextCleanupPanelProps) {
  const [recipes, setRecipes] = useState<RegexRecipe[] | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [draft, setDraft] = useState<RegexRecipe | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [scopeKind, setScopeKind] = useState<"whole" | "selection">("whole");
  const [undo, setUndo] = useState<WordJson[] | null>(null);
  const [preview, setPreview] = useState<PreviewOutcome | null>(null);

  const runner = useMemo(() => previewRunner ?? new RegexPreviewRunner(), [previewRunner]);
  useEffect(() => () => runner.dispose(), [runner]);

  const reload = async (select?: string | null) => {
    let list: RegexRecipe[];
    try {
      list = (await loadRegexRecipes()).all;
    } catch {
      list = [...BUILTIN_REGEX_RECIPES];
    }
    setRecipes(list);
    setSelectedId((prev) => {
      const want = select !== undefined ? select : prev;
      return want && list.some((r) => r.id === want) ? want : (list[0]?.id ?? null);
    });
  };
  useEffect(() => {
    void reload();
    // The list is read once on opening; saves and deletes reload it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const selected = recipes?.find((r) => r.id === selectedId) ?? null;
  const hasSelection = !!selection && Number.isFinite(selection.start) && Number.isFinite(selection.end);
  const range = scopeKind === "selection" && hasSelection ? selection! : null;
  const scope = useMemo(() => scopeRange(words, range), [words, range?.start, range?.end]); // eslint-disable-line react-hooks/exhaustive-deps
  const before = useMemo(() => scopeText(words, scope), [words, scope]);

  const previewSeq = useRef(0);
  useEffect(() => {
    if (!selected || draft) {
      setPreview(null);
      return;
    }
    const seq = ++previewSeq.current;
    setPreview(null);
    void runner.run(before, selected.steps).then((outcome) => {
      if (seq === previewSeq.current) setPreview(outcome);
    });
  }, [before, selected, draft, runner]);

  if (recipes === null) return <p className="text-sm text-muted-foreground">{LOADING_RECIPES}</p>;

  const reports = new Map<string, StepReport>(preview?.status === "done" ? preview.reports.map((r) => [r.stepId, r]) : []);
  const canApply = !!selected && !draft && hasApplicableStep(selected) && preview?.status === "done" && scope !== null;

  const apply = () => {
    if (!canApply || !scope || preview?.status !== "done") return;
    const next = applyTextToScope(words, scope, preview.text);
    setUndo(words);
    onApplyWords(next);
  };

  const startNew = () => {
    const now = new Date().toISOString();
    setDraft({ id: `recipe-${randomBase36(7)}`, name: "New text cleanup recipe", description: "", createdAt: now, updatedAt: now, steps: [newStep()] });
  };
  const startEdit = () => {
    if (!selected) return;
    if (selected.builtIn) {
      const { builtIn: _b, ...rest } = selected;
      void _b;
      setDraft({ ...rest, name: `${selected.name} (custom)`, updatedAt: new Date().toISOString(), steps: selected.steps.map((s) => ({ ...s })) });
    } else {
      setDraft({ ...selected, steps: selected.steps.map((s) => ({ ...s })) });
    }
  };
  const saveDraft = async () => {
    if (!draft) return;
    setSaving(true);
    setSaveError(null);
    try {
      const stored = { ...draft, updatedAt: new Date().toISOString(), steps: draft.steps.slice(0, kMaxSteps) };
      await upsertRegexRecipe(stored);
      await reload(stored.id);
      setDraft(null);
    } catch (e) {
      setSaveError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  const removeDraft = async () => {
    if (!draft) return;
    setSaving(true);
    try {
      await deleteRegexRecipe(draft.id);
      setDraft(null);
      await reload(null);
    } catch (e) {
      setSaveError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  const patchStep = (i: number, patch: Partial<RegexRecipeStep>) =>
    setDraft((d) => (d ? { ...d, steps: d.steps.map((s, j) => (j === i ? { ...s, ...patch } : s)) } : d));

  return (
    <div className="space-y-3 text-sm" data-review-tool="text-cleanup">
      <div className="flex items-end gap-2">
        <label className="flex-1">
          <span className="block text-xs font-medium">Recipe</span>
          <select className="w-full rounded border px-2 py-1" value={selectedId ?? ""} disabled={!!draft} onChange={(e) => setSelectedId(e.target.value)}>
            {recipes.map((r) => (
              <option key={r.id} value={r.id}>
                {r.name}
                {r.builtIn ? " · built-in" : ""}
              </option>
            ))}
          </select>
        </label>
        {!draft && (
          <button type="button" className="rounded border px-2 py-1" onClick={startNew}>
            {" New"}
          </button>
        )}
        {!draft && selected && (
          <button type="button" className="rounded border px-2 py-1" onClick={startEdit}>
            {selected.builtIn ? "Customise" : "Edit"}
          </button>
        )}
      </div>
      {selected?.description && <p className="text-xs text-muted-foreground">{selected.description}</p>}
      {!draft && selected?.builtIn && <p className="text-xs text-muted-foreground">Built-in recipes are read-only. Use Customise to edit.</p>}

      <fieldset className="space-y-1">
        <legend className="text-xs font-medium">Scope</legend>
        <label className="mr-3">
          <input type="radio" name="cleanup-scope" checked={scopeKind === "whole"} onChange={() => setScopeKind("whole")} /> Whole transcript
        </label>
        <label>
          <input type="radio" name="cleanup-scope" checked={scopeKind === "selection"} disabled={!hasSelection} onChange={() => setScopeKind("selection")} /> Time selection
        </label>
        <p className="text-xs text-muted-foreground">
          {scopeKind === "selection" && hasSelection
            ? `Words from ${selection!.start.toFixed(2)}s to ${selection!.end.toFixed(2)}s.`
            : scopeKind === "selection"
              ? "Drag the waveform or shift-click a word range first."
              : "Applies to every word in the transcript."}
        </p>
      </fieldset>

      {selected && !draft && (
        <ol className="space-y-1" aria-label="Recipe steps">
          {selected.steps.length === 0 && <li>No steps yet.</li>}
          {selected.steps.map((s, i) => {
            const r = reports.get(s.id);
            return (
              <li key={s.id} data-step={s.id}>
                <div>
                  {i + 1}. {s.label || s.pattern}{" "}
                  <span className="text-xs text-muted-foreground">
                    {r?.error ? r.error : r ? `${r.matches}${r.matches === 1 ? " match" : " matches"}` : ""}
                  </span>
                </div>
                <code className="text-xs">
                  /{s.pattern}/{s.flags ?? ""}
                  {ARROW}
                  {s.replacement === "" ? EMPTY_REPLACEMENT : s.replacement}
                </code>
              </li>
            );
          })}
        </ol>
      )}

      {selected && !draft && preview?.status === "stopped" && (
        <p role="status" className="text-amber-700">
          Preview stopped: the recipe took too long on this text.
        </p>
      )}
      {selected && !draft && preview?.status === "done" && (
        <div aria-label="Preview">
          {preview.text === before ? (
            <p>No changes for the current scope.</p>
          ) : (
            <div className="grid grid-cols-2 gap-2">
              <div>
                <h4 className="text-xs font-medium">Before</h4>
                <p className="whitespace-pre-wrap" data-preview="before">{clip(before)}</p>
              </div>
              <div>
                <h4 className="text-xs font-medium">After</h4>
                <p className="whitespace-pre-wrap" data-preview="after">{clip(preview.text)}</p>
              </div>
            </div>
          )}
        </div>
      )}

      {!draft && (
        <div className="flex gap-2">
          <button type="button" className="rounded border px-2 py-1" disabled={!canApply} onClick={apply}>
            Apply recipe
          </button>
          <button
            type="button"
            className="rounded border px-2 py-1"
            disabled={!undo}
            onClick={() => {
              if (!undo) return;
              onApplyWords(undo);
              setUndo(null);
            }}
          >
            Undo last apply
          </button>
        </div>
      )}

      {draft && (
        <div className="space-y-2 rounded border p-2" role="region" aria-label="Recipe editor">
          <label className="block">
            <span className="text-xs">Name</span>
            <input className="w-full rounded border px-2 py-1" value={draft.name} onChange={(e) => setDraft({ ...draft, name: e.target.value })} />
          </label>
          <label className="block">
            <span className="text-xs">Description (optional)</span>
            <input className="w-full rounded border px-2 py-1" value={draft.description ?? ""} onChange={(e) => setDraft({ ...draft, description: e.target.value })} />
          </label>
          {draft.steps.map((s, i) => {
            const check = validateRegexStep(s);
            return (
              <div key={s.id} className="space-y-1 rounded border p-2" data-draft-step={i + 1}>
                <div className="flex items-center justify-between">
                  <span className="text-xs font-medium">Step {i + 1}</span>
                  <label className="text-xs">
                    <input type="checkbox" checked={s.enabled !== false} onChange={(e) => patchStep(i, { enabled: e.target.checked })} /> Enabled
                  </label>
                  <button type="button" className="text-xs" onClick={() => setDraft({ ...draft, steps: draft.steps.filter((_, j) => j !== i) })}>
                    Remove step
                  </button>
                </div>
                <input aria-label="Label (optional)" placeholder="Label (optional)" className="w-full rounded border px-2 py-1" value={s.label ?? ""} onChange={(e) => patchStep(i, { label: e.target.value })} />
                <input aria-label="Flags (e.g. gi)" placeholder="Flags (e.g. gi)" className="w-full rounded border px-2 py-1" value={s.flags ?? ""} onChange={(e) => patchStep(i, { flags: e.target.value })} />
                <input aria-label="Pattern" placeholder="Pattern" className="w-full rounded border px-2 py-1 font-mono" value={s.pattern} onChange={(e) => patchStep(i, { pattern: e.target.value })} />
                <input aria-label="Replacement (supports $1)" placeholder="Replacement (supports $1)" className="w-full rounded border px-2 py-1 font-mono" value={s.replacement} onChange={(e) => patchStep(i, { replacement: e.target.value })} />
                {!check.ok && <p className="text-xs text-red-600">{check.error}</p>}
              </div>
            );
          })}
          <div className="flex flex-wrap gap-2">
            <button type="button" className="rounded border px-2 py-1" disabled={draft.steps.length >= kMaxSteps} onClick={() => setDraft({ ...draft, steps: [...draft.steps, newStep()] })}>
              {" Add step"}
            </button>
            <button type="button" className="rounded border px-2 py-1" disabled={saving} aria-busy={saving} onClick={() => void saveDraft()}>
              Save recipe
            </button>
            <button type="button" className="rounded border px-2 py-1" onClick={() => { setDraft(null); setSaveError(null); }}>
              Cancel
            </button>
            {!draft.builtIn && (
              <button type="button" className="rounded border px-2 py-1 text-red-700" disabled={saving} onClick={() => void removeDraft()}>
                {" Delete recipe"}
              </button>
            )}
          </div>
          {saveError && <p role="alert" className="text-xs text-red-600">{saveError}</p>}
        </div>
      )}
    </div>
  );
}
