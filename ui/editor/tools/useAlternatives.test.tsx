import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WordJson } from "../../api/types";
import { AlternativeToast } from "./AlternativeToast";
import { adoptAlternative, type AlternativeTranscription } from "./checkpoints";
import { useAlternatives } from "./useAlternatives";

const alt = (id: string, words: WordJson[], range = { start: 10, end: 12 }): AlternativeTranscription => ({
  kind: "alt-transcription",
  id,
  createdAt: "2026-01-01T00:00:00.000Z",
  source: "channel",
  range,
  channelIndex: 1,
  words,
});

function Harness(props: { save: (w: WordJson[]) => Promise<unknown>; initial?: unknown[]; onApi: (api: ReturnType<typeof useAlternatives>) => void; stored: unknown[][] }) {
  const [list, setList] = useState<unknown[]>(props.initial ?? []);
  const [words] = useState<WordJson[]>([
    { word: "keep", start: 8, end: 9, channel: 0 },
    { word: "edge", start: 9.5, end: 10.2, channel: 0 },
    { word: "old", start: 10.5, end: 11.5, channel: 1 },
    { word: "after", start: 12, end: 13, channel: 1 },
  ]);
  const api = useAlternatives({
    transcriptId: "t1",
    alternatives: list,
    setAlternatives: async (next) => {
      props.stored.push(next);
      setList(next);
    },
    getWords: () => words,
    saveWords: props.save,
  });
  props.onApi(api);
  return (
    <AlternativeToast toast={api.toast} error={api.adoptError} onUse={(id) => void api.markAlternativePrimary(id)} onView={api.viewAlternative} onDismiss={api.dismissAlternative} onClose={api.closeToast} />
  );
}

describe("alternatives", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("adopting replaces every word overlapping the range, of all channels, in time order", () => {
    const words: WordJson[] = [
      { word: "edge", start: 9.5, end: 10.2, channel: 0 },
      { word: "old", start: 10.5, end: 11.5, channel: 1 },
      { word: "after", start: 12, end: 13 },
    ];
    const next = adoptAlternative(words, alt("a", [{ word: "new", start: 10.1, end: 11.9, channel: 1 }]));
    expect(next.map((w) => w.word)).toEqual(["new", "after"]);
  });

  it("keeps both of two quick alternatives, the second replacing the toast and restarting its 8 s", () => {
    let api!: ReturnType<typeof useAlternatives>;
    const stored: unknown[][] = [];
    render(<Harness save={async () => {}} onApi={(a) => (api = a)} stored={stored} />);
    act(() => api.addAlternative(alt("a1", [{ word: "first", start: 10, end: 11 }])));
    act(() => vi.advanceTimersByTime(2000));
    act(() => api.addAlternative(alt("a2", [])));
    expect(stored.at(-1)!.map((a) => (a as AlternativeTranscription).id)).toEqual(["a1", "a2"]);
    expect(screen.getByText("(no words recognised)")).toBeInTheDocument();
    expect(screen.getByText("10.0s – 12.0s")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(7999));
    expect(screen.getByText("New transcription ready")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText("New transcription ready")).toBeNull();
  });

  it("removes an alternative only after its save succeeded; a failed save keeps it and its message", async () => {
    let api!: ReturnType<typeof useAlternatives>;
    const stored: unknown[][] = [];
    const save = vi.fn().mockRejectedValueOnce(new Error("disk full")).mockResolvedValueOnce(undefined);
    render(<Harness save={save} onApi={(a) => (api = a)} stored={stored} />);
    act(() => api.addAlternative(alt("a1", [{ word: "new", start: 10, end: 12, channel: 1 }])));
    fireEvent.click(screen.getByText("Use this wording"));
    await act(async () => {});
    expect(stored.at(-1)).toHaveLength(1);
    expect(screen.getByText("Save failed")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(20000));
    expect(screen.getByText("New transcription ready")).toBeInTheDocument();

    fireEvent.click(screen.getByText("Use this wording"));
    await act(async () => {});
    expect((save.mock.calls[1][0] as WordJson[]).map((w) => w.word)).toEqual(["keep", "new", "after"]);
    expect(stored.at(-1)).toEqual([]);
    expect(screen.queryByText("New transcription ready")).toBeNull();
  });

  it("dismissing removes it; viewing scrolls to the overlapping block and keeps it", () => {
    let api!: ReturnType<typeof useAlternatives>;
    const stored: unknown[][] = [];
    const other = { kind: "note", id: "n" };
    render(<Harness save={async () => {}} initial={[other]} onApi={(a) => (api = a)} stored={stored} />);
    const block = document.createElement("div");
    block.setAttribute("data-proofreader-block-index", "3");
    block.setAttribute("data-row-start", "11");
    block.setAttribute("data-row-end", "15");
    block.scrollIntoView = vi.fn();
    document.body.appendChild(block);
    act(() => api.addAlternative(alt("a1", [{ word: "x", start: 10, end: 11 }])));
    fireEvent.click(screen.getByText("View below"));
    expect(block.scrollIntoView).toHaveBeenCalledWith({ block: "center", behavior: "smooth" });
    expect(screen.queryByText("New transcription ready")).toBeNull();
    expect(stored.at(-1)).toHaveLength(2);
    act(() => api.dismissAlternative("a1"));
    expect(stored.at(-1)).toEqual([other]);
    block.remove();
  });
});
