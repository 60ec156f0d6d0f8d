import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WordJson } from "../../api/types";
import { ToolsPlayheadContext } from "./playhead";
import { inspectorPayload, menuPosition, SelectionContextMenu, type SelectionContextMenuProps } from "./SelectionContextMenu";
import { fakePlayhead } from "./testPlayhead";
import { INSPECTOR_POS_KEY } from "./WordJsonInspector";

const words: WordJson[] = [
  { word: "one", start: 12.0, end: 12.8, speaker: "A" },
  { word: "two", start: 12.8, end: 13.5 },
  { word: "three", start: 13.5, end: 14.5 },
  { word: "far", start: 20, end: 21 },
];

function mount(over: Partial<SelectionContextMenuProps> = {}, selection: { start: number; end: number } | null = { start: 12.5, end: 14 }) {
  const p: SelectionContextMenuProps = {
    localWords: words,
    onCopyQA: vi.fn(),
    onConvertQA: vi.fn(),
    onRetranscribeMixRange: vi.fn(),
    onRetranscribeChannelRange: vi.fn(),
    retranscribeChannelOptions: [
      { index: 0, label: "Judge" },
      { index: 1, label: "" },
    ],
    onRemoveProofForRange: vi.fn(),
    onRenameSpeakerForTimeRange: vi.fn(),
    ...over,
  };
  render(
    <ToolsPlayheadContext.Provider value={fakePlayhead({ selection })}>
      <SelectionContextMenu {...p}>
        <div data-testid="gap">between paragraphs</div>
        <div data-proofreader-plain-transcript="true">
          <span data-testid="word">word</span>
        </div>
      </SelectionContextMenu>
    </ToolsPlayheadContext.Provider>,
  );
  return p;
}

describe("selection context menu", () => {
  beforeEach(() => {
    localStorage.clear();
    Object.assign(window, { innerWidth: 1000, innerHeight: 800 });
  });
  afterEach(() => vi.restoreAllMocks());

  it("opens only with a selection and outside the paragraph editors", () => {
    mount({}, null);
    expect(fireEvent.contextMenu(screen.getByTestId("gap"))).toBe(true);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("keeps the platform menu over a word inside an editor, and opens its own in the gap", () => {
    mount();
    expect(fireEvent.contextMenu(screen.getByTestId("word"))).toBe(true);
    expect(screen.queryByRole("menu", { name: "Selection actions" })).toBeNull();
    expect(fireEvent.contextMenu(screen.getByTestId("gap"), { clientX: 990, clientY: 795 })).toBe(false);
    const menu = screen.getByRole("menu", { name: "Selection actions" });
    expect(menu).toHaveTextContent("0:12 – 0:14");
    expect(screen.getByText("Retranscribe · Channel 2")).toBeInTheDocument();
    expect(menuPosition(990, 795)).toEqual({ left: 1000 - 268, top: 800 - 8 });
  });

  it("runs the range actions with the range captured at the right-click", () => {
    const p = mount();
    fireEvent.contextMenu(screen.getByTestId("gap"));
    fireEvent.click(screen.getByText("Retranscribe · Judge"));
    expect(p.onRetranscribeChannelRange).toHaveBeenCalledWith(0, { start: 12.5, end: 14 });
    expect(screen.queryByRole("menu", { name: "Selection actions" })).toBeNull();

    fireEvent.contextMenu(screen.getByTestId("gap"));
    const prompt = vi.spyOn(window, "prompt").mockReturnValueOnce("   ").mockReturnValueOnce(" CH-1 ");
    fireEvent.click(screen.getByText("Change speaker for selection…"));
    expect(screen.getByRole("menu", { name: "Selection actions" })).toBeInTheDocument();
    fireEvent.click(screen.getByText("Change speaker for selection…"));
    expect(prompt).toHaveBeenCalledTimes(2);
    expect(p.onRenameSpeakerForTimeRange).toHaveBeenCalledWith({ start: 12.5, end: 14 }, "CH-1");
  });

  it("dims proof removal while the listen trail is off, and the inspect entries over a gap", () => {
    mount({ listenTrailEnabled: false }, { start: 15, end: 16 });
    fireEvent.contextMenu(screen.getByTestId("gap"));
    expect(screen.getByText("Remove proof (clear green) for selection")).toBeDisabled();
    expect(screen.getByText("Inspect highlighted words JSON").closest("button")).toBeDisabled();
    expect(screen.getByText("Copy as Q&A").closest("button")).toBeDisabled();
    expect(screen.getByText("Retranscribe (mix)")).toBeEnabled();
  });

  it("builds the inspector payload of the range", () => {
    const payload = inspectorPayload(words, { start: 12.5, end: 14 }, "contextMenu");
    expect(payload).toMatchObject({ source: "contextMenu", timeRangeSec: { start: 12.5, end: 14 }, wordCount: 3 });
    expect(payload.words).toEqual(words.slice(0, 3));
  });

  it("closes the menu after a Q&A copy completes, and on Escape", async () => {
    let done!: () => void;
    const p = mount({ onCopyQA: vi.fn(() => new Promise<void>((r) => (done = r))) });
    fireEvent.contextMenu(screen.getByTestId("gap"));
    fireEvent.click(screen.getByText("Copy as Q&A"));
    expect(screen.getByText("Copy as Q&A").closest("button")).toBeDisabled();
    await act(async () => done());
    expect(p.onCopyQA).toHaveBeenCalledWith({ start: 12.5, end: 14 });
    expect(screen.queryByRole("menu", { name: "Selection actions" })).toBeNull();
    fireEvent.contextMenu(screen.getByTestId("gap"));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu", { name: "Selection actions" })).toBeNull();
  });
});

describe("word JSON inspector", () => {
  beforeEach(() => {
    localStorage.clear();
    Object.assign(window, { innerWidth: 1000, innerHeight: 800 });
  });

  const openInspector = () => {
    fireEvent.click(screen.getByTitle("Q&A actions for selection"));
    fireEvent.click(screen.getByText("Inspect highlighted words JSON"));
    return screen.getByTestId("word-json-inspector");
  };

  it("opens at the default place when the stored position is unusable", () => {
    localStorage.setItem(INSPECTOR_POS_KEY, JSON.stringify({ left: "100", top: 50 }));
    mount();
    const box = openInspector();
    expect(box.style.left).toBe("580px");
    expect(box.style.top).toBe("280px");
    expect(box).toHaveTextContent('"source": "floating"');
  });

  it("is dragged within 8 px of the window's edges and keeps its place after closing and reopening", () => {
    mount();
    const box = openInspector();
    const bar = screen.getByTestId("word-json-inspector-bar");
    fireEvent.pointerDown(bar, { button: 0, clientX: 600, clientY: 300, pointerId: 1 });
    fireEvent.pointerMove(bar, { clientX: 5000, clientY: -5000, pointerId: 1 });
    fireEvent.pointerUp(bar, { pointerId: 1 });
    // Not measured in this DOM: the 380 × 240 fallback size applies.
    expect(box.style.left).toBe(`${1000 - 380 - 8}px`);
    expect(box.style.top).toBe("8px");
    expect(JSON.parse(localStorage.getItem(INSPECTOR_POS_KEY)!)).toEqual({ left: 612, top: 8 });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByTestId("word-json-inspector")).toBeNull();
    expect(openInspector().style.left).toBe("612px");
  });
});
