// The cleanup panel: preview, apply and undo, the editor's checks, and a preview that overruns its budget.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { nullBridge } from "../api/nullBridge";
import type { WordJson } from "../api/types";
import { RegexPreviewRunner } from "./regexPreview";
import { TextCleanupPanel } from "./TextCleanupPanel";

const words: WordJson[] = [
  { word: "Your", start: 0, end: 0.5 },
  { word: "honor", start: 0.5, end: 1 },
  { word: "said", start: 1, end: 1.5 },
];

afterEach(() => vi.useRealTimers());

describe("TextCleanupPanel", () => {
  it("previews, applies and undoes a built-in recipe", async () => {
    nullBridge({ get_user_settings: () => ({ regexRecipesJson: null }) });
    const onApply = vi.fn();
    render(<TextCleanupPanel words={words} selection={null} onApplyWords={onApply} />);
    const list = await screen.findByRole("combobox");
    fireEvent.change(list, { target: { value: "builtin/court-honorifics" } });
    await screen.findByText("Your Honour said");
    expect(within(document.querySelector('[aria-label="Recipe steps"]') as HTMLElement).getByText("1 match")).toBeInTheDocument();
    fireEvent.click(screen.getByText("Apply recipe", { selector: "button" }));
    expect(onApply).toHaveBeenCalledTimes(1);
    expect(onApply.mock.calls[0][0].map((w: WordJson) => w.word)).toEqual(["Your", "Honour", "said"]);
    fireEvent.click(screen.getByText("Undo last apply", { selector: "button" }));
    expect(onApply.mock.calls[1][0]).toBe(words);
    expect(screen.getByText("Undo last apply", { selector: "button" })).toBeDisabled();
  });

  it("falls back to the built-ins when the settings cannot be read, and checks patterns in the editor", async () => {
    nullBridge({
      get_user_settings: () => {
        throw new Error("database locked");
      },
    });
    render(<TextCleanupPanel words={words} selection={null} onApplyWords={() => {}} />);
    await screen.findByRole("combobox");
    expect(screen.getAllByRole("option")).toHaveLength(3);
    fireEvent.click(screen.getByText("New", { selector: "button" }));
    const editor = document.querySelector('[aria-label="Recipe editor"]') as HTMLElement;
    expect(within(editor).getByText("Pattern is empty")).toBeInTheDocument();
    fireEvent.change(within(editor).getByLabelText("Pattern"), { target: { value: "x".repeat(201) } });
    expect(within(editor).getByText("Pattern exceeds 200 chars")).toBeInTheDocument();
    expect(screen.queryByText("Apply recipe", { selector: "button" })).toBeNull();
    fireEvent.click(within(editor).getByText("Save recipe", { selector: "button" }));
    await within(editor).findByRole("alert");
  });

  it("says the preview stopped, not 0 matches, when the engine may have given up on a step", async () => {
    nullBridge({ get_user_settings: () => ({ regexRecipesJson: null }) });
    // A worker that answers at once, as the page's engine does when it gives up: nothing found, slowly.
    const gaveUp = () => {
      const w = {
        onmessage: null as ((e: MessageEvent) => void) | null,
        onerror: null,
        terminate() {},
        postMessage({ id, text, steps }: { id: number; text: string; steps: { id: string }[] }) {
          setTimeout(() => w.onmessage?.({ data: { id, text, reports: steps.map((s) => ({ stepId: s.id, matches: 0, slow: true })) } } as MessageEvent), 0);
        },
      };
      return w as unknown as Worker;
    };
    render(<TextCleanupPanel words={words} selection={null} onApplyWords={() => {}} previewRunner={new RegexPreviewRunner(1500, gaveUp)} />);
    const list = await screen.findByRole("combobox");
    fireEvent.change(list, { target: { value: "builtin/court-honorifics" } });
    expect(await screen.findByRole("status")).toHaveTextContent("Preview stopped");
    expect(screen.queryByText("0 matches")).toBeNull();
    expect(screen.getByText("Apply recipe", { selector: "button" })).toBeDisabled();
  });

  it("says the preview stopped when the recipe overruns its time budget", async () => {
    nullBridge({ get_user_settings: () => ({ regexRecipesJson: null }) });
    vi.useFakeTimers();
    const terminate = vi.fn();
    // A worker that never answers stands for a pattern that backtracks for ever.
    const stuck = () => ({ postMessage() {}, terminate, onmessage: null, onerror: null }) as unknown as Worker;
    const runner = new RegexPreviewRunner(1500, stuck);
    render(<TextCleanupPanel words={words} selection={null} onApplyWords={() => {}} previewRunner={runner} />);
    await vi.waitFor(() => screen.getByRole("combobox"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(screen.getByRole("status")).toHaveTextContent("Preview stopped");
    expect(terminate).toHaveBeenCalled();
    expect(screen.getByText("Apply recipe", { selector: "button" })).toBeDisabled();
  });
});
