import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, resetBridge, type FakeHandler } from "../api/bridge";
import { RecipesPage } from "./RecipesPage";

afterEach(() => resetBridge());

// Saved recipes and settings held like the native side holds them.
function nativeSide(extra: Record<string, FakeHandler> = {}) {
  let settings: Record<string, unknown> = { replicateToken: "r8", defaultRecipeId: null, enableChunking: true };
  const saved = new Map<string, { id: string; name: string; description: string | null; rowsJson: string; updatedAt: string }>();
  let n = 0;
  const fake = installFakeBridge({
    list_saved_recipes: () => [...saved.values()].reverse().map(({ id, name, description, updatedAt }) => ({ id, name, description, updatedAt })),
    get_saved_recipe: (a) => saved.get(a.id as string) ?? null,
    save_saved_recipe: (a) => {
      const input = a.input as { id?: string; name: string; description: string | null; rowsJson: string };
      const id = input.id || `rec${++n}`;
      const row = { id, name: input.name, description: input.description, rowsJson: input.rowsJson, updatedAt: "2026-12-16T01:00:00Z" };
      saved.set(id, row);
      return row;
    },
    delete_saved_recipe: (a) => void saved.delete(a.id as string),
    get_user_settings: () => settings,
    update_user_settings: (a) => void (settings = a.settings as Record<string, unknown>),
    list_recipes: () => [{ id: "default-transcription", name: "Default Transcription", description: "Convert and transcribe" }],
    ...extra,
  });
  return { fake, saved, settings: () => settings };
}

const builtIn = (id: string) => document.querySelector(`[data-recipe="${id}"]`) as HTMLElement;

// The first render of a file warms up jsdom and React, which takes seconds on a busy machine.
describe("RecipesPage", { timeout: 20000 }, () => {
  it("lists the three built-ins with their steps, the native description and the default", async () => {
    nativeSide();
    render(<RecipesPage />);
    await waitFor(() => expect(screen.getByText("Convert and transcribe")).toBeInTheDocument());
    const standard = builtIn("standard-transcription");
    expect(within(standard).getByText("Standard transcription")).toBeInTheDocument();
    expect(within(standard).getByText("Default")).toBeInTheDocument();
    expect(within(standard).getAllByRole("listitem").map((li) => li.textContent)[0]).toBe(
      "1. Splitting TRM / sources into channels and timed segments",
    );
    expect(within(standard).getAllByRole("listitem")).toHaveLength(10);
    expect(within(builtIn("default-transcription")).getAllByRole("listitem")).toHaveLength(5);
    expect(within(builtIn("full-context-transcription")).getAllByRole("listitem")).toHaveLength(8);
  });

  it("a failed read shows the banner", async () => {
    nativeSide({ list_saved_recipes: () => { throw new Error("database is locked"); } });
    render(<RecipesPage />);
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed to load recipes: database is locked");
  });

  it("a recipe that starts with recognition gets the type message and is not saved; a valid one is", async () => {
    const { fake, saved } = nativeSide();
    render(<RecipesPage />);
    fireEvent.click(await screen.findByText("New recipe"));
    const editor = screen.getByRole("region", { name: "Recipe editor" });
    fireEvent.click(within(editor).getByText("Save recipe"));
    expect(within(editor).getByRole("status")).toHaveTextContent("Name is required");

    fireEvent.change(within(editor).getByLabelText("Name"), { target: { value: "Quick" } });
    const add = within(editor).getByLabelText("Add step");
    for (const id of ["whisperx-transcription-chunked", "multi-trm-channel-chunker", "save-transcript"]) {
      fireEvent.change(add, { target: { value: id } });
    }
    fireEvent.click(within(editor).getByText("Check recipe"));
    expect(within(editor).getByRole("status")).toHaveTextContent(
      "Step 1 (Transcribing with WhisperX (chunked)) needs AudioLocation but receives AudioLocationArray",
    );
    fireEvent.click(within(editor).getByText("Save recipe"));
    expect(fake.callsOf("save_saved_recipe")).toHaveLength(0);

    // Keep the chunker, then build the rest in order; the summary added last is moved up before the save.
    fireEvent.click(within(editor).getAllByText("Remove")[0]);
    fireEvent.click(within(editor).getAllByText("Remove")[1]);
    for (const id of [
      "chunk-manifest-to-channel-split-adapter",
      "channel-split-to-audio-location-adapter",
      "whisperx-transcription",
      "save-transcript",
      "speaker-summary",
    ]) {
      fireEvent.change(add, { target: { value: id } });
    }
    fireEvent.click(within(editor).getAllByText("Move up")[5]);
    fireEvent.click(within(editor).getByText("Check recipe"));
    expect(within(editor).getByRole("status")).toHaveTextContent("Recipe is valid");
    fireEvent.click(within(editor).getByText("Save recipe"));

    await waitFor(() => expect(screen.getByText("Quick (custom)")).toBeInTheDocument());
    const [args] = fake.callsOf("save_saved_recipe");
    expect(Object.keys(args.input as object)).toStrictEqual(["name", "description", "rowsJson"]);
    expect(JSON.parse(saved.get("rec1")!.rowsJson).map((r: { stepId: string }) => r.stepId)).toStrictEqual([
      "multi-trm-channel-chunker",
      "chunk-manifest-to-channel-split-adapter",
      "channel-split-to-audio-location-adapter",
      "whisperx-transcription",
      "speaker-summary",
      "save-transcript",
    ]);
    expect(screen.queryByRole("region", { name: "Recipe editor" })).toBeNull();
  });

  it("set as default stores the saved reference; deleting the default resets it, keeping the other settings", async () => {
    const { saved, settings } = nativeSide();
    saved.set("abc", { id: "abc", name: "Mine", description: "mine", rowsJson: '[{"id":"a","stepId":"save-transcript"}]', updatedAt: "2026-12-16T01:00:00Z" });
    vi.spyOn(window, "confirm").mockReturnValue(true);
    render(<RecipesPage />);
    await screen.findByText("Mine (custom)");
    const mine = builtIn("saved:abc");
    fireEvent.click(within(mine).getByText("Set as default"));
    await waitFor(() => expect(settings().defaultRecipeId).toBe("saved:abc"));
    expect(settings()).toMatchObject({ replicateToken: "r8", enableChunking: true });
    expect(within(builtIn("standard-transcription")).queryByText("Default")).toBeNull();

    fireEvent.click(within(builtIn("saved:abc")).getByText("Delete"));
    expect(window.confirm).toHaveBeenCalledWith('Delete recipe "Mine"?');
    await waitFor(() => expect(settings().defaultRecipeId).toBe("standard-transcription"));
    expect(saved.size).toBe(0);
    expect(settings()).toMatchObject({ replicateToken: "r8", enableChunking: true });
  });

  it("duplicate opens the editor with a copy; edit saves under the same id; cancel discards", async () => {
    const { fake, saved } = nativeSide();
    const rowsJson = JSON.stringify([{ id: "a", stepId: "audio-to-mp3" }, { id: "b", stepId: "whisperx-transcription" }, { id: "c", stepId: "save-transcript" }]);
    saved.set("abc", { id: "abc", name: "Mine", description: null, rowsJson, updatedAt: "2026-12-16T01:00:00Z" });
    render(<RecipesPage />);
    await screen.findByText("Mine (custom)");
    fireEvent.click(within(builtIn("default-transcription")).getByText("Duplicate"));
    let editor = screen.getByRole("region", { name: "Recipe editor" });
    expect(within(editor).getByLabelText("Name")).toHaveValue("Default transcription copy");
    expect(within(editor).getAllByText("Remove")).toHaveLength(5);
    fireEvent.click(within(editor).getByText("Cancel"));
    expect(screen.queryByRole("region", { name: "Recipe editor" })).toBeNull();

    fireEvent.click(within(builtIn("saved:abc")).getByText("Edit"));
    editor = await screen.findByRole("region", { name: "Recipe editor" });
    fireEvent.change(within(editor).getByLabelText("Description (optional)"), { target: { value: "better" } });
    fireEvent.click(within(editor).getByText("Save recipe"));
    await waitFor(() => expect(fake.callsOf("save_saved_recipe")).toHaveLength(1));
    expect(fake.callsOf("save_saved_recipe")[0].input).toStrictEqual({ name: "Mine", description: "better", rowsJson, id: "abc" });
  });
});
