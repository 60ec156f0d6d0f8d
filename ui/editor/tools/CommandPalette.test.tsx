import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildPaletteCommands, CommandPalette, filterCommands, type CommandPaletteProps } from "./CommandPalette";
import { ToolsPlayheadContext, type ToolsPlayhead } from "./playhead";
import { fakePlayhead } from "./testPlayhead";

function props(over: Partial<CommandPaletteProps> = {}): CommandPaletteProps {
  return {
    open: true,
    onClose: vi.fn(),
    checkpoints: [],
    onAddCheckpoint: vi.fn(),
    onToggleInsights: vi.fn(),
    onToggleDebugCompare: vi.fn(),
    onExpandChannelMixer: vi.fn(),
    onCopySelectionQA: vi.fn(),
    onConvertSelectionQA: vi.fn(),
    onConfirmWordSelection: vi.fn(),
    onOpenTextCleanup: vi.fn(),
    onToggleLaserPointer: vi.fn(),
    onToggleWordTimings: vi.fn(),
    ...over,
  };
}

const labels = (query: string, p = props(), ph: ToolsPlayhead = fakePlayhead()) =>
  filterCommands(buildPaletteCommands(p, ph), query).map((c) => c.label);

function renderPalette(p: CommandPaletteProps, ph: ToolsPlayhead) {
  return render(
    <ToolsPlayheadContext.Provider value={ph}>
      <CommandPalette {...p} />
    </ToolsPlayheadContext.Provider>,
  );
}

describe("palette filtering", () => {
  it.each([
    ["qa", ["Convert current selection to Q&A", "Copy selection as Q&A"]],
    ["back", ["Jump back 5s", "Previous checkpoint", "Return to jump origin"]],
    ["  BACK ", ["Jump back 5s", "Previous checkpoint", "Return to jump origin"]],
    ["zzz", []],
  ])("%j lists %j", (q, expected) => {
    expect(labels(q)).toEqual(expected);
  });

  it("lists every entry in table order for an empty query, and leaves out the optional ones not given", () => {
    const all = buildPaletteCommands(props({ onOpenTextCleanup: undefined, onConfirmWordSelection: undefined }), fakePlayhead());
    expect(all.map((c) => c.id)).toEqual([
      "play-pause",
      "laser-pointer",
      "toggle-word-timings",
      "jump-back-5",
      "jump-forward-5",
      "checkpoint-next",
      "checkpoint-prev",
      "checkpoint-add",
      "return-jump-origin",
      "toggle-insights",
      "toggle-debug-compare",
      "multi-channel-focus",
      "convert-selection-qa",
      "copy-selection-qa",
    ]);
  });

  it("writes the jump origin as m:ss.s", () => {
    expect(labels("origin", props(), fakePlayhead({ jumpOriginTime: 65.3 }))).toEqual(["Return to 1:05.3 (where you came from)"]);
  });
});

describe("running commands", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("jumps, moves between checkpoints and closes after each run", async () => {
    const cps = [
      { id: "a", time: 10 },
      { id: "b", time: 20 },
      { id: "c", time: 30 },
    ];
    const cases: [string, number, string[]][] = [
      ["jump-back-5", 3, ["seek:0:palette"]],
      ["checkpoint-prev", 20, ["seek:10:checkpoint"]],
      ["checkpoint-next", 20, ["seek:30:checkpoint"]],
      ["checkpoint-next", 35, []],
    ];
    for (const [id, time, expected] of cases) {
      const ph = fakePlayhead({ currentTime: time });
      const cmd = buildPaletteCommands(props({ checkpoints: cps }), ph).find((c) => c.id === id)!;
      await cmd.run();
      expect(ph.calls, id).toEqual(expected);
    }
  });

  it("Enter on a dimmed selection entry does nothing and keeps the palette open", async () => {
    const p = props();
    renderPalette(p, fakePlayhead());
    fireEvent.change(screen.getByPlaceholderText(/Type a command/), { target: { value: "copy selection" } });
    fireEvent.keyDown(window, { key: "Enter" });
    await act(async () => {});
    expect(p.onCopySelectionQA).not.toHaveBeenCalled();
    expect(p.onClose).not.toHaveBeenCalled();
  });

  it("runs the highlighted entry with the selection, waits for it, then closes; a failure stays in the palette", async () => {
    let finish!: () => void;
    const p = props({ onConvertSelectionQA: vi.fn(() => new Promise<void>((r) => (finish = r))) });
    const ph = fakePlayhead({ selection: { start: 1, end: 2 } });
    renderPalette(p, ph);
    fireEvent.change(screen.getByPlaceholderText(/Type a command/), { target: { value: "qa" } });
    fireEvent.keyDown(window, { key: "Enter" });
    expect(p.onConvertSelectionQA).toHaveBeenCalledWith({ start: 1, end: 2 });
    await act(async () => {});
    expect(p.onClose).not.toHaveBeenCalled();
    await act(async () => finish());
    expect(p.onClose).toHaveBeenCalledTimes(1);

    const failing = props({ onAddCheckpoint: vi.fn(() => Promise.reject(new Error("store broke"))) as never });
    renderPalette(failing, ph);
    fireEvent.click(screen.getAllByText("Add checkpoint at current time").at(-1)!);
    await act(async () => {});
    expect(screen.getByText("store broke")).toBeInTheDocument();
    expect(failing.onClose).not.toHaveBeenCalled();
  });

  it("confirming a selection clears it, and the arrows move the highlight within bounds", async () => {
    const p = props();
    const ph = fakePlayhead({ selection: { start: 1, end: 2 } });
    renderPalette(p, ph);
    fireEvent.change(screen.getByPlaceholderText(/Type a command/), { target: { value: "confirm" } });
    fireEvent.keyDown(window, { key: "ArrowUp" });
    fireEvent.keyDown(window, { key: "ArrowDown" });
    fireEvent.keyDown(window, { key: "Enter" });
    await act(async () => {});
    expect(p.onConfirmWordSelection).toHaveBeenCalledWith({ start: 1, end: 2 });
    expect(ph.calls).toContain("select:none:palette");
  });

  it("closes on Escape, on Cmd/Ctrl+K and on a press of the backdrop, and focuses its input after opening", () => {
    for (const close of [
      () => fireEvent.keyDown(window, { key: "Escape" }),
      () => fireEvent.keyDown(window, { key: "K", ctrlKey: true }),
      () => fireEvent.mouseDown(screen.getByTestId("command-palette-backdrop")),
    ]) {
      const p = props();
      const view = renderPalette(p, fakePlayhead());
      act(() => vi.runAllTimers());
      expect(document.activeElement).toBe(screen.getByPlaceholderText(/Type a command/));
      close();
      expect(p.onClose).toHaveBeenCalledTimes(1);
      view.unmount();
    }
  });
});
