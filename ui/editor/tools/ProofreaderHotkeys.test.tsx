import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ToolsPlayheadContext, type ToolsPlayhead } from "./playhead";
import { adjacentWordStart, ProofreaderHotkeys, stepToAdjacentWord } from "./ProofreaderHotkeys";
import { fakePlayhead } from "./testPlayhead";

const words = [
  { start: 1, end: 2 },
  { start: 2, end: 3 },
  { start: 5, end: 6 },
];

describe("word steps", () => {
  it.each([
    ["inside the middle word, back", 2.5, 0, "back", 1],
    ["inside the middle word, forward", 2.5, 0, "forward", 5],
    ["in a gap", 4, 0, "forward", 9],
    ["inside the last word, clamped to the duration", 5.5, 7, "forward", 7],
    ["inside the first word, back, clamped at 0", 1.5, 0, "back", 0],
  ] as const)("%s", (_n, t, d, dir, expected) => {
    expect(stepToAdjacentWord(words, t, d, dir)).toBe(expected);
  });

  it.each([
    ["before the first word, up", 0.5, true, 1],
    ["before the first word, down", 0.5, false, 2],
    ["in a gap, down", 4, false, 5],
    ["in the middle word, up", 2.5, true, 1],
  ] as const)("%s", (_n, t, up, expected) => {
    expect(adjacentWordStart(words, t, 0, up)).toBe(expected);
  });
  it("has no previous or next word without words", () => expect(adjacentWordStart([], 1, 0, true)).toBeNull());
});

function mount(p: ToolsPlayhead, toggles = { onToggleListenTrail: vi.fn(), onToggleWordTimings: vi.fn() }) {
  const view = render(
    <ToolsPlayheadContext.Provider value={p}>
      <ProofreaderHotkeys words={words} {...toggles} />
      <div contentEditable data-testid="editor" suppressContentEditableWarning>
        text
      </div>
    </ToolsPlayheadContext.Provider>,
  );
  return { ...toggles, editor: view.getByTestId("editor") };
}

describe("hotkeys", () => {
  it.each([
    ["j at 0.4 s seeks to 0", { key: "j", code: "KeyJ" }, { currentTime: 0.4 }, ["seek:0:hotkeys"]],
    ["k pauses", { key: "K", code: "KeyK", shiftKey: true }, {}, ["pause:hotkeys"]],
    ["held l plays once", { key: "l", code: "KeyL", repeat: true }, {}, []],
    ["Shift+Alt+ArrowLeft seeks 5 s back", { key: "ArrowLeft", code: "ArrowLeft", shiftKey: true, altKey: true }, { currentTime: 10 }, ["seek:5:hotkeys"]],
    ["Alt+ArrowRight seeks half a second", { key: "ArrowRight", code: "ArrowRight", altKey: true, repeat: true }, { currentTime: 10 }, ["seek:10.5:hotkeys"]],
    ["> in a gap jumps 5 s", { key: ">", code: "Period", shiftKey: true }, { currentTime: 4 }, ["seek:9:hotkeys-word-step"]],
    ["End while the duration is 0 does nothing", { key: "End", code: "End" }, {}, []],
    ["Cmd+Space toggles playback", { key: " ", code: "Space", metaKey: true }, { isPlaying: true }, ["pause:hotkeys"]],
    ["Ctrl+Shift+J without an origin does nothing", { key: "J", code: "KeyJ", ctrlKey: true, shiftKey: true }, {}, []],
    ["Ctrl+Shift+J returns to the origin", { key: "J", code: "KeyJ", ctrlKey: true, shiftKey: true }, { jumpOriginTime: 3 }, ["return"]],
    ["Escape clears the selection", { key: "Escape", code: "Escape" }, {}, ["select:none:hotkeys-escape"]],
  ])("%s", (_n, key, state, expected) => {
    const p = fakePlayhead(state as Partial<ToolsPlayhead>);
    mount(p);
    const ev = fireEvent.keyDown(document.body, key);
    expect(p.calls).toEqual(expected);
    if (_n.includes("without an origin")) expect(ev).toBe(true);
  });

  it("while typing, plain keys reach the editor; Cmd/Ctrl+arrow, Escape and the toggles still act", () => {
    const p = fakePlayhead({ currentTime: 10 });
    const t = mount(p);
    t.editor.focus();
    for (const k of [
      { key: "ArrowLeft", code: "ArrowLeft" },
      { key: "j", code: "KeyJ" },
      { key: "<", code: "Comma", shiftKey: true },
      { key: "Home", code: "Home" },
    ]) {
      expect(fireEvent.keyDown(t.editor, k)).toBe(true);
    }
    expect(p.calls).toEqual([]);
    expect(fireEvent.keyDown(t.editor, { key: "ArrowLeft", code: "ArrowLeft", ctrlKey: true })).toBe(false);
    fireEvent.keyDown(t.editor, { key: "Escape", code: "Escape" });
    fireEvent.keyDown(t.editor, { key: "P", code: "KeyP", metaKey: true, shiftKey: true });
    fireEvent.keyDown(t.editor, { key: "T", code: "KeyT", metaKey: true, shiftKey: true });
    fireEvent.keyDown(t.editor, { key: "t", code: "KeyT", metaKey: true });
    expect(p.calls).toEqual(["seek:8:hotkeys", "select:none:hotkeys-escape"]);
    expect(t.onToggleListenTrail).toHaveBeenCalledTimes(1);
    expect(t.onToggleWordTimings).toHaveBeenCalledTimes(1);
  });

  it("a focused slider keeps its plain arrow keys; with Cmd/Ctrl they still seek", () => {
    const p = fakePlayhead({ currentTime: 10 });
    mount(p);
    const fader = document.createElement("input");
    fader.type = "range";
    document.body.appendChild(fader);
    fader.focus();
    for (const code of ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"]) {
      expect(fireEvent.keyDown(fader, { key: code, code }), code).toBe(true);
    }
    expect(p.calls).toEqual([]);
    expect(fireEvent.keyDown(fader, { key: "ArrowLeft", code: "ArrowLeft", ctrlKey: true })).toBe(false);
    expect(p.calls).toEqual(["seek:8:hotkeys"]);
    fader.remove();
  });

  it("prevents the default of the keys it owns, so the header's window listener can leave them alone", () => {
    const p = fakePlayhead();
    mount(p);
    const seen: boolean[] = [];
    const onWin = (e: KeyboardEvent) => seen.push(e.defaultPrevented);
    window.addEventListener("keydown", onWin);
    fireEvent.keyDown(document.body, { key: "l", code: "KeyL" });
    fireEvent.keyDown(document.body, { key: " ", code: "Space", ctrlKey: true });
    window.removeEventListener("keydown", onWin);
    expect(seen).toEqual([true, true]);
  });
});
