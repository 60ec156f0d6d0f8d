// "/settings/transcripts": default recipe, ingestion, export templates and experimental switches.
import { useEffect, useState } from "react";
import { listSavedRecipes, savedRecipeRef } from "../api/intake";
import { getUserSettings } from "../api/settings";
import { BUILT_IN_RECIPES } from "../pipeline/recipes";

import { ReadFailure, SaveButton, Section, SettingsLayout, Switch } from "./SettingsLayout";
import {
  MAX_SEGMENT_SECONDS,
  MIN_SEGMENT_SECONDS,
  segmentSecondsOf,
  transcriptFormDefaults,
  transcriptFormOf,
  type StoredSettings,
  type TranscriptForm,
} from "./settingsForm";
import { GUESS_NAMES_HINT, SUMMARIES_HINT } from "./texts";
import { useStoredRead } from "./useStoredRead";

const BUILT_IN_CHOICES = BUILT_IN_RECIPES.map((r) => ({ id: r.id, label: r.name }));

interface SavedRecipeRow {
  id: string;
  name: string;
}

async function readPage(): Promise<{ settings: StoredSettings | null; saved: SavedRecipeRow[] }> {
  const [settings, saved] = await Promise.all([getUserSettings<StoredSettings | null>(), listSavedRecipes()]);
  const rows = (Array.isArray(saved) ? saved : []).filter(
    (r): r is SavedRecipeRow => typeof r === "object" && r !== null && typeof (r as SavedRecipeRow).id === "string",
  );
  return { settings, saved: rows };
}

const fieldClass = "w-full rounded border bg-transparent px-3 py-2 text-sm";

export function TranscriptSettingsPage() {
  const [read, retry] = useStoredRead(readPage);
  const [form, setForm] = useState<TranscriptForm>(transcriptFormDefaults);
  const [segmentText, setSegmentText] = useState(String(form.segmentSeconds));

  useEffect(() => {
    if (read.kind !== "ready") return;
    const f = transcriptFormOf(read.value.settings);
    setForm(f);
    setSegmentText(String(f.segmentSeconds));
  }, [read]);

  const set = <K extends keyof TranscriptForm>(key: K, value: TranscriptForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const saved = read.kind === "ready" ? read.value.saved : [];
  const choices = [...BUILT_IN_CHOICES, ...saved.map((r) => ({ id: savedRecipeRef(r.id), label: `${r.name} (custom)` }))];
  // A default that names a recipe no longer listed stays selectable, so opening the page changes nothing.
  if (!choices.some((c) => c.id === form.defaultRecipeId)) choices.push({ id: form.defaultRecipeId, label: form.defaultRecipeId });

  return (
    <SettingsLayout title="Transcript Settings" screen="Transcript settings" subtitle="Default processing recipe, ingestion, export formats, and experimental features">
      {read.kind === "failed" && <ReadFailure message={read.message} onRetry={retry} />}
      <Section title="Default processing recipe">
        <p className="text-sm text-muted-foreground">Used when uploading new audio from the transcripts list or drag-and-drop.</p>
        <select
          aria-label="Recipe"
          className={fieldClass}
          value={form.defaultRecipeId}
          onChange={(e) => set("defaultRecipeId", e.target.value)}
        >
          {choices.map((c) => (
            <option key={c.id} value={c.id}>
              {c.label}
            </option>
          ))}
        </select>
      </Section>
      <Section title="Ingestion">
        <Switch label="Split TRM channels" hint="Process each TRM channel separately when applicable" checked={form.splitTrmChannels} onChange={(v) => set("splitTrmChannels", v)} />
        <Switch label="Enable chunking" hint="Split long files into segments for processing" checked={form.enableChunking} onChange={(v) => set("enableChunking", v)} />
        <Switch label="Prioritize first 20 minutes" hint="Process the opening segment first for faster preview" checked={form.prioritizeFirst20m} onChange={(v) => set("prioritizeFirst20m", v)} />
        <label className="block text-sm">
          <span className="mb-1 block font-medium">Segment length (seconds)</span>
          <input
            type="number"
            min={MIN_SEGMENT_SECONDS}
            max={MAX_SEGMENT_SECONDS}
            className={fieldClass}
            value={segmentText}
            onChange={(e) => {
              setSegmentText(e.target.value);
              set("segmentSeconds", segmentSecondsOf(e.target.value));
            }}
            onBlur={() => setSegmentText(String(form.segmentSeconds))}
          />
        </label>
      </Section>
      <Section title="Export formats">
        <p className="text-xs text-muted-foreground">Variables: {"{speakerName}, {text}, {timestamp}"}</p>
        <label className="block text-sm">
          <span className="mb-1 block font-medium">Plain text / copy template</span>
          <textarea className={fieldClass} rows={2} value={form.exportTemplate} onChange={(e) => set("exportTemplate", e.target.value)} />
        </label>
        <label className="block text-sm">
          <span className="mb-1 block font-medium">Word document template</span>
          <textarea className={fieldClass} rows={2} value={form.exportTemplateWord} onChange={(e) => set("exportTemplateWord", e.target.value)} />
        </label>
        <Switch label="Blank line between speaker blocks" hint="Applies to export output" checked={form.exportBlankLineBetweenParagraphs} onChange={(v) => set("exportBlankLineBetweenParagraphs", v)} />
      </Section>
      <Section title="Experimental features">
        <p className="text-xs text-muted-foreground">Saved for future releases; not yet applied to the processing pipeline.</p>
        <Switch label="Summaries (glossary document)" hint={SUMMARIES_HINT} checked={form.enableSummariesGlossary} onChange={(v) => set("enableSummariesGlossary", v)} />
        <Switch label="Guess speaker names" hint={GUESS_NAMES_HINT} checked={form.guessSpeakerNames} onChange={(v) => set("guessSpeakerNames", v)} />
      </Section>
      <SaveButton label="Save settings" enabled={read.kind === "ready"} patch={() => form} savedText="Transcript settings saved" />
    </SettingsLayout>
  );
}
