import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { WordJson } from "../timing/words";
import { ActiveWordHud } from "./ActiveWordHud";
import { findActiveWord } from "./activeWord";
import { CardPlayheadContext } from "./playhead";

const w = (word: string, start: number, end: number, extra: Partial<WordJson> = {}): WordJson =>
  ({ word, start, end, ...extra }) as WordJson;

const words = [
  w("Good", 0.1, 0.5, { tokenOrigin: "whisperx", confidence: 0.87 }),
  w("morning", 0.5, 1.0, { tokenOrigin: "user" }),
  w("broken", NaN, 1.2),
  w("your", 1.234, 2.5, { channel: 3 }),
  w("honour", 2.4, 2.6, { confidence: 0.2 }),
  w("gap", 3.0, 3.5),
];

function show(time: number, on = true, list: WordJson[] = words) {
  const seek = vi.fn();
  const view = render(
    <CardPlayheadContext.Provider value={{ currentTime: time, seek }}>
      <ActiveWordHud words={list} showWordTimings={on} />
    </CardPlayheadContext.Provider>,
  );
  const rerender = (t: number, flag = on) =>
    view.rerender(
      <CardPlayheadContext.Provider value={{ currentTime: t, seek }}>
        <ActiveWordHud words={list} showWordTimings={flag} />
      </CardPlayheadContext.Provider>,
    );
  return { seek, rerender };
}

describe("findActiveWord", () => {
  it.each<[number, string | undefined]>([
    [0.5, "morning"],
    [1.0, undefined],
    [2.45, "your"],
    [2.6, undefined],
    [0.05, undefined],
    [9, undefined],
    [NaN, undefined],
  ])("at %d s: %s", (t, text) => {
    expect(findActiveWord(words, t)?.word.word).toBe(text);
  });
});

describe("ActiveWordHud", () => {
  it("shows the word, its origin, range and suffix, and the full notes as tooltip", () => {
    show(0.2);
    expect(screen.getByText("Active word \u00b7 \u2318T")).toBeInTheDocument();
    expect(screen.getByTestId("active-word-text")).toHaveTextContent("Good");
    expect(screen.getByTestId("active-word-origin")).toHaveTextContent("WhisperX");
    expect(screen.getByTestId("active-word-range")).toHaveTextContent("0.10s \u2013 0.50s");
    expect(screen.getByTestId("active-word-suffix").textContent).toBe(" \u00b7 d0.40 c87");
    expect(screen.getByText("Hover this card for full ASR / timing notes.")).toBeInTheDocument();
    const tip = screen.getByTestId("active-word-text").parentElement!.getAttribute("title")!;
    expect(tip.split("\n")[2]).toBe("Gap after previous word: (first in this segment)");
    expect(screen.getByRole("button", { name: "Previous word" })).toBeDisabled();
  });

  it("steps to neighbours with the text origin; a neighbour without a start disables its button", () => {
    const { seek, rerender } = show(0.7);
    fireEvent.click(screen.getByRole("button", { name: "Previous word" }));
    expect(seek).toHaveBeenLastCalledWith(0.1, "text");
    expect(screen.getByRole("button", { name: "Next word" })).toBeDisabled();
    rerender(1.5);
    expect(screen.getByTestId("active-word-range")).toHaveTextContent("1.23s \u2013 2.50s");
    expect(screen.queryByTestId("active-word-origin")).toBeNull();
    expect(screen.getByRole("button", { name: "Previous word" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Next word" }));
    expect(seek).toHaveBeenLastCalledWith(2.4, "text");
  });

  it("shows the earlier of two overlapping words with its flags, and nothing between words", () => {
    const { rerender } = show(2.45);
    expect(screen.getByTestId("active-word-text")).toHaveTextContent("your");
    rerender(2.55);
    expect(screen.getByTestId("active-word-suffix").textContent).toBe(" \u00b7 d0.20 g-0.10 c20 ov,lc");
    rerender(2.8);
    expect(screen.queryByTestId("active-word-hud")).toBeNull();
  });

  it("follows the switch at once", () => {
    const { rerender } = show(0.2, false);
    expect(screen.queryByTestId("active-word-hud")).toBeNull();
    rerender(0.2, true);
    expect(screen.getByTestId("active-word-hud")).toBeInTheDocument();
    rerender(0.2, false);
    expect(screen.queryByTestId("active-word-hud")).toBeNull();
  });

  it("takes a playhead given as a property over the context", () => {
    const seek = vi.fn();
    render(<ActiveWordHud words={words} showWordTimings playhead={{ currentTime: 3.2, seek }} />);
    expect(screen.getByTestId("active-word-text")).toHaveTextContent("gap");
    fireEvent.click(screen.getByRole("button", { name: "Previous word" }));
    expect(seek).toHaveBeenCalledWith(2.4, "text");
  });

  it("never seeks below zero", () => {
    const { seek } = show(0.7, true, [w("a", -0.3, 0.5), w("b", 0.5, 1)]);
    fireEvent.click(screen.getByRole("button", { name: "Previous word" }));
    expect(seek).toHaveBeenCalledWith(0, "text");
  });
});
