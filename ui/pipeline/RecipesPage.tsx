// The recipes screen: the built-in recipes, the user's saved ones, and the editor that builds,
// checks and saves a recipe.
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../api/bridge";
import { deleteSavedRecipe, getSavedRecipe, listRecipes, listSavedRecipes, saveSavedRecipe, savedRecipeRef } from "../api/intake";
import { getUserSettings, updateUserSettings } from "../api/settings";
import {
  BUILT_IN_RECIPES,
  checkRecipe,
  parseRecipeRows,
  STANDARD_RECIPE_ID,
  STEP_CATALOGUE,
  stepInfo,
  type RecipeRow,
  type SavedRecipeRecord,
} from "./recipes";

interface SavedSummary {
  id: string;
  name: string;
  description?: string | null;
  updatedAt?: string;
}

interface Descriptor {
  id: string;
  description?: string | null;
}

interface Draft {
  id?: string;
  name: string;
  description: string;
  rows: RecipeRow[];
}

type Settings = Record<string, unknown> & { defaultRecipeId?: string | null };

const effectiveDefault = (s: Settings | null) => {
  const v = typeof s?.defaultRecipeId === "string" ? s.defaultRecipeId.trim() : "";
  return v === "" ? STANDARD_RECIPE_ID : v;
};

let rowSeq = 0;
const newRowId = () => `r${Date.now().toString(36)}${(rowSeq++).toString(36)}`;

const button = "rounded border px-2 py-1 text-sm hover:bg-muted disabled:opacity-50";

function StepChips({ rows }: { rows: RecipeRow[] }) {
  return (
    <ol className="mt-2 flex flex-wrap gap-1">
      {rows.map((r, i) => (
        <li key={r.id} className="rounded-full border px-2 py-0.5 text-xs">
          {i + 1}. {stepInfo(r.stepId)?.name ?? r.stepId}
        </li>
      ))}
    </ol>
  );
}

function Editor({ draft, onCancel, onSaved }: { draft: Draft; onCancel(): void; onSaved(): void }) {
  const [name, setName] = useState(draft.name);
  const [description, setDescription] = useState(draft.description);
  const [rows, setRows] = useState<RecipeRow[]>(draft.rows);
  const [messages, setMessages] = useState<string[] | null>(null);
  const [saving, setSaving] = useState(false);

  const move = (i: number, by: number) =>
    setRows((list) => {
      const j = i + by;
      if (j < 0 || j >= list.length) return list;
      const next = [...list];
      [next[i], next[j]] = [next[j], next[i]];
      return next;
    });

  const check = () => {
    const found = checkRecipe({ rows });
    setMessages(found.length ? found : ["Recipe is valid"]);
    return found;
  };

  const save = async () => {
    const problems = [...(name.trim() === "" ? ["Name is required"] : []), ...checkRecipe({ rows })];
    if (problems.length) {
      setMessages(problems);
      return;
    }
    setSaving(true);
    try {
      const input: Record<string, unknown> = {
        name: name.trim(),
        description: description.trim() === "" ? null : description.trim(),
        rowsJson: JSON.stringify(rows),
      };
      if (draft.id) input.id = draft.id;
      await saveSavedRecipe(input);
      onSaved();
    } catch (e) {
      setMessages([`Failed to save recipe: ${errorText(e)}`]);
    } finally {
      setSaving(false);
    }
  };

  return (
    <section aria-label="Recipe editor" className="rounded-lg border bg-card p-4">
      <h2 className="font-semibold">{draft.id ? "Edit recipe" : "New recipe"}</h2>
      <label className="mt-3 block text-sm">
        Name
        <input className="mt-1 block w-full rounded border px-2 py-1" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="mt-3 block text-sm">
        Description (optional)
        <input
          className="mt-1 block w-full rounded border px-2 py-1"
          value={description}
          onChange={(e) => setDescription(e.target.value)}
        />
      </label>
      <ol className="mt-3 space-y-1" aria-label="Steps">
        {rows.map((r, i) => {
          const info = stepInfo(r.stepId);
          return (
            <li key={r.id} className="flex items-center gap-2 text-sm" data-step={r.stepId}>
              <span className="w-6 text-right">{i + 1}.</span>
              <span className="flex-1">{info?.name ?? r.stepId}</span>
              <span className="text-muted-foreground">{info ? `${info.inputType} → ${info.outputType}` : "unknown step"}</span>
              <button type="button" className={button} disabled={i === 0} onClick={() => move(i, -1)}>
                Move up
              </button>
              <button type="button" className={button} disabled={i === rows.length - 1} onClick={() => move(i, 1)}>
                Move down
              </button>
              <button type="button" className={button} onClick={() => setRows((l) => l.filter((_, k) => k !== i))}>
                Remove
              </button>
            </li>
          );
        })}
      </ol>
      <label className="mt-3 block text-sm">
        Add step
        <select
          className="mt-1 block rounded border px-2 py-1"
          value=""
          onChange={(e) => {
            const stepId = e.target.value;
            if (stepId) setRows((l) => [...l, { id: newRowId(), stepId }]);
          }}
        >
          <option value="">Choose a step…</option>
          {STEP_CATALOGUE.map((s) => (
            <option key={s.id} value={s.id}>
              {s.name} ({s.id})
            </option>
          ))}
        </select>
      </label>
      {messages && (
        <ul className="mt-3 text-sm" role="status" aria-label="Check results">
          {messages.map((m) => (
            <li key={m}>{m}</li>
          ))}
        </ul>
      )}
      <div className="mt-4 flex gap-2">
        <button type="button" className={button} onClick={check}>
          Check recipe
        </button>
        <button type="button" className={button} disabled={saving} onClick={() => void save()}>
          Save recipe
        </button>
        <button type="button" className={button} onClick={onCancel}>
          Cancel
        </button>
      </div>
    </section>
  );
}

export function RecipesPage() {
  const [saved, setSaved] = useState<SavedSummary[]>([]);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [descriptors, setDescriptors] = useState<Descriptor[]>([]);
  const [banner, setBanner] = useState<string | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);

  const load = useCallback(async () => {
    try {
      const [list, s, native] = await Promise.all([
        listSavedRecipes(),
        getUserSettings<Settings>(),
        // The native descriptions are a nicety; the page works without them.
        listRecipes().catch(() => [] as unknown[]),
      ]);
      setSaved(Array.isArray(list) ? (list as SavedSummary[]) : []);
      setSettings(s ?? {});
      setDescriptors(Array.isArray(native) ? (native as Descriptor[]) : []);
      setBanner(null);
    } catch (e) {
      setBanner(`Failed to load recipes: ${errorText(e)}`);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const setDefault = async (recipeId: string) => {
    try {
      // Settings are saved whole: the stored record, with only the default changed.
      const current = (await getUserSettings<Settings>()) ?? {};
      await updateUserSettings({ ...current, defaultRecipeId: recipeId });
      setSettings({ ...current, defaultRecipeId: recipeId });
    } catch (e) {
      setBanner(`Failed to set the default recipe: ${errorText(e)}`);
    }
  };

  const remove = async (r: SavedSummary) => {
    if (!window.confirm(`Delete recipe "${r.name}"?`)) return;
    try {
      await deleteSavedRecipe(r.id);
      const current = (await getUserSettings<Settings>()) ?? {};
      if (current.defaultRecipeId === savedRecipeRef(r.id)) {
        await updateUserSettings({ ...current, defaultRecipeId: STANDARD_RECIPE_ID });
      }
      await load();
    } catch (e) {
      setBanner(`Failed to delete recipe: ${errorText(e)}`);
    }
  };

  const edit = async (r: SavedSummary) => {
    try {
      const full = (await getSavedRecipe(r.id)) as SavedRecipeRecord | null;
      if (!full) {
        setBanner(`Saved recipe not found: ${r.id}`);
        return;
      }
      const parsed = parseRecipeRows(full.rowsJson);
      if ("invalid" in parsed) setBanner(`Recipe "${full.name}" could not be read: ${parsed.invalid}`);
      setDraft({ id: full.id, name: full.name, description: full.description ?? "", rows: "rows" in parsed ? parsed.rows : [] });
    } catch (e) {
      setBanner(`Failed to load recipe: ${errorText(e)}`);
    }
  };

  const current = effectiveDefault(settings);

  return (
    <div className="space-y-6" data-screen="Recipes">
      <div className="flex items-center justify-between">
        <h1 className="text-lg font-semibold">Recipes</h1>
        {!draft && (
          <button type="button" className={button} onClick={() => setDraft({ name: "", description: "", rows: [] })}>
            New recipe
          </button>
        )}
      </div>
      {banner && (
        <p role="alert" className="rounded border border-red-500 px-3 py-2 text-sm text-red-600">
          {banner}
        </p>
      )}
      {draft && (
        <Editor
          key={draft.id ?? draft.name}
          draft={draft}
          onCancel={() => setDraft(null)}
          onSaved={() => {
            setDraft(null);
            void load();
          }}
        />
      )}
      <section aria-label="Built-in recipes">
        <h2 className="font-semibold">Built-in recipes</h2>
        <ul className="mt-2 space-y-3">
          {BUILT_IN_RECIPES.map((r) => {
            const description = descriptors.find((d) => d.id === r.id)?.description;
            return (
              <li key={r.id} className="rounded-lg border bg-card p-3" data-recipe={r.id}>
                <div className="flex items-center gap-2">
                  <span className="font-medium">{r.name}</span>
                  <code className="text-xs text-muted-foreground">{r.id}</code>
                  {current === r.id && <span className="rounded bg-muted px-1.5 text-xs">Default</span>}
                </div>
                {description && <p className="text-sm text-muted-foreground">{description}</p>}
                <StepChips rows={r.rows} />
                <div className="mt-2 flex gap-2">
                  <button type="button" className={button} disabled={current === r.id} onClick={() => void setDefault(r.id)}>
                    Set as default
                  </button>
                  <button
                    type="button"
                    className={button}
                    onClick={() =>
                      setDraft({ name: `${r.name} copy`, description: "", rows: r.rows.map((row) => ({ id: newRowId(), stepId: row.stepId })) })
                    }
                  >
                    Duplicate
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      </section>
      <section aria-label="Saved recipes">
        <h2 className="font-semibold">Saved recipes</h2>
        {saved.length === 0 ? (
          <p className="mt-2 text-sm text-muted-foreground">No saved recipes yet.</p>
        ) : (
          <ul className="mt-2 space-y-3">
            {saved.map((r) => (
              <li key={r.id} className="rounded-lg border bg-card p-3" data-recipe={savedRecipeRef(r.id)}>
                <div className="flex items-center gap-2">
                  <span className="font-medium">{r.name} (custom)</span>
                  {current === savedRecipeRef(r.id) && <span className="rounded bg-muted px-1.5 text-xs">Default</span>}
                </div>
                {r.description && <p className="text-sm text-muted-foreground">{r.description}</p>}
                {r.updatedAt && <p className="text-xs text-muted-foreground">Updated {new Date(r.updatedAt).toLocaleString()}</p>}
                <div className="mt-2 flex gap-2">
                  <button type="button" className={button} onClick={() => void edit(r)}>
                    Edit
                  </button>
                  <button
                    type="button"
                    className={button}
                    disabled={current === savedRecipeRef(r.id)}
                    onClick={() => void setDefault(savedRecipeRef(r.id))}
                  >
                    Set as default
                  </button>
                  <button type="button" className={button} onClick={() => void remove(r)}>
                    Delete
                  </button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
