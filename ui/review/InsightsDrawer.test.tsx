// The insights drawer: order of its lists, jumps half a second early, deletions and the overtalk section.
import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { InsightsDrawer } from "./InsightsDrawer";
import { selectionDuration } from "./insights";
import { createMemoryPlayhead, ReviewPlayheadContext } from "./playhead";

const checkpoints = [
  { id: "b", time: 12, note: "second" },
  { id: "a", time: 0.3, note: "first" },
];
const selections = [
  { id: "old", start: 5, end: 6, createdAt: 1, status: "completed", transcribedText: "older" },
  { id: "new", start: 20, end: 95, createdAt: 2, status: "error" },
];

function setup(overtalk = [{ start: 40, end: 41, channels: [0, 2] }], showTrigger = true) {
  const playhead = createMemoryPlayhead();
  const onCheckpointsChange = vi.fn();
  const onSelectionsChange = vi.fn();
  const onJumpToTime = vi.fn();
  render(
    <ReviewPlayheadContext.Provider value={playhead}>
      <InsightsDrawer
        open
        onToggle={() => {}}
        showTrigger={showTrigger}
        checkpoints={checkpoints}
        onCheckpointsChange={onCheckpointsChange}
        selections={selections}
        onSelectionsChange={onSelectionsChange}
        overtalkRegions={overtalk}
        audioTimeToLocalTime={(t) => `T${t}`}
        onJumpToTime={onJumpToTime}
      />
    </ReviewPlayheadContext.Provider>,
  );
  return { playhead, onCheckpointsChange, onSelectionsChange, onJumpToTime };
}

describe("InsightsDrawer", () => {
  it("sorts checkpoints by time and selections newest first, and jumps 0.5 s early through the playhead", () => {
    const { playhead, onJumpToTime } = setup();
    const section = (name: string) => document.querySelector(`[aria-label="${name}"]`) as HTMLElement;
    const cps = within(section("Checkpoints")).getAllByText(/^T(0\.3|12)$/);
    expect(cps.map((e) => e.textContent)).toEqual(["T0.3", "T12"]);
    const sel = [...document.querySelectorAll("[data-selection]")];
    expect(sel.map((li) => li.getAttribute("data-selection"))).toEqual(["new", "old"]);
    expect(within(sel[0] as HTMLElement).getByText("Duration: 1m 15s")).toBeInTheDocument();

    fireEvent.click(screen.getByText("first"));
    fireEvent.click(screen.getByText("second"));
    fireEvent.click(screen.getByText("older"));
    fireEvent.click(screen.getByText("Jump"));
    expect(playhead.seeks).toEqual([
      { time: 0, origin: "drawer" },
      { time: 11.5, origin: "drawer" },
      { time: 4.5, origin: "drawer" },
      { time: 39.5, origin: "drawer" },
    ]);
    expect(onJumpToTime).not.toHaveBeenCalled();
  });

  it("hands shortened lists back on delete and lists overtalk channels one-based", () => {
    const { onCheckpointsChange, onSelectionsChange } = setup();
    fireEvent.click(screen.getAllByLabelText("Delete checkpoint")[0]);
    expect(onCheckpointsChange).toHaveBeenCalledWith([checkpoints[0]]);
    fireEvent.click(screen.getAllByLabelText("Delete selection")[0]);
    expect(onSelectionsChange).toHaveBeenCalledWith([selections[0]]);
    expect(screen.getByText("Channels: Ch 1, Ch 3")).toBeInTheDocument();
    expect(screen.getByText("Hide Insights").querySelector("[data-insights-badge]")).toHaveTextContent("5");
  });

  it("leaves out the overtalk section and its count when there are no regions", () => {
    setup([]);
    expect(document.querySelector('[aria-label="Potential overtalk"]')).toBeNull();
    expect(screen.getByText("Hide Insights").querySelector("[data-insights-badge]")).toHaveTextContent("4");
  });

  it.each([
    [0, 59.94, "59.9s"],
    [0, 60, "1m 0s"],
    [10, 135.5, "2m 5s"],
  ])("a selection from %s to %s lasts %s", (s, e, text) => {
    expect(selectionDuration(s, e)).toBe(text);
  });
});
