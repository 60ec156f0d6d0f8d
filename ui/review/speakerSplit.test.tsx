// The suggested speaker split ahead of the playhead, its button and Ctrl+S.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { formatMinSec } from "../lib/timeText";
import { createMemoryPlayhead, ReviewPlayheadContext } from "./playhead";
import { suggestSplit } from "./speakerSplit";
import { SuggestedSpeakerSplit } from "./SuggestedSpeakerSplit";

const segments = [0, 95, 105, 111].map((start) => ({ start }));

describe("suggestSplit", () => {
  it.each([
    [100, 105],
    [101.5, 105],
    [106, 111],
    [111, null],
    [-5, null],
    [85, 95],
    [84.9, null],
  ])("playhead %s suggests %s", (t, wanted) => {
    expect(suggestSplit(segments, t)).toBe(wanted);
  });

  it("formats 125 s as 2:05", () => {
    expect(formatMinSec(125)).toBe("2:05");
  });
});

describe("SuggestedSpeakerSplit", () => {
  it("follows the playhead, splits on the button and on Ctrl+S outside text fields", () => {
    const playhead = createMemoryPlayhead(100);
    const onSplitAt = vi.fn();
    render(
      <ReviewPlayheadContext.Provider value={playhead}>
        <input aria-label="note" />
        <SuggestedSpeakerSplit speakerSegments={segments} onSplitAt={onSplitAt} />
      </ReviewPlayheadContext.Provider>,
    );
    expect(screen.getByText("Suggested speaker split at 1:45")).toBeInTheDocument();
    act(() => playhead.seek(106, "test"));
    expect(screen.getByText("Suggested speaker split at 1:51")).toBeInTheDocument();

    fireEvent.keyDown(screen.getByLabelText("note"), { key: "s", ctrlKey: true });
    expect(onSplitAt).not.toHaveBeenCalled();
    const ev = new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true, cancelable: true });
    act(() => {
      document.body.dispatchEvent(ev);
    });
    expect(ev.defaultPrevented).toBe(true);
    expect(onSplitAt).toHaveBeenLastCalledWith(111);
    expect(playhead.seeks.at(-1)).toEqual({ time: 111, origin: "suggested-split" });

    act(() => playhead.seek(50, "test"));
    expect(screen.queryByText(/Suggested speaker split/)).toBeNull();
    fireEvent.keyDown(document.body, { key: "s", ctrlKey: true });
    expect(onSplitAt).toHaveBeenCalledTimes(1);
    act(() => playhead.seek(100, "test"));
    fireEvent.click(screen.getByText("Split here", { selector: "button" }));
    expect(onSplitAt).toHaveBeenLastCalledWith(105);
  });
});
