import { act, render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FIRST_EDITOR_WAIT_MS, useAfterFirstEditor } from "./firstEditor";

function Page({ expectEditor, start, started = false }: { expectEditor: boolean; start: () => void; started?: boolean }) {
  const box = useRef<HTMLDivElement>(null);
  useAfterFirstEditor(box, expectEditor, start, started);
  return <div ref={box} data-testid="box" />;
}

const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const frames = (n: number) => advance(n * 16);

function addEditor(box: HTMLElement, editable = "true") {
  const ed = document.createElement("div");
  ed.setAttribute("contenteditable", editable);
  box.appendChild(ed);
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("useAfterFirstEditor", () => {
  it("starts in the task after the frame that first finds an editor, once", async () => {
    const start = vi.fn();
    const view = render(<Page expectEditor start={start} />);
    await frames(10);
    // A block drawn as plain text, or an editor not yet editable, is not what the user waits for.
    addEditor(view.getByTestId("box"), "false");
    await frames(10);
    expect(start).not.toHaveBeenCalled();
    addEditor(view.getByTestId("box"));
    await frames(2);
    expect(start).toHaveBeenCalledTimes(1);
    await advance(FIRST_EDITOR_WAIT_MS);
    expect(start).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a page without words, after its first frame", false, 32],
    ["an editor that never comes, after the longest wait", true, FIRST_EDITOR_WAIT_MS],
  ])("starts for %s", async (_what, expectEditor, at) => {
    const start = vi.fn();
    render(<Page expectEditor={expectEditor} start={start} />);
    await advance(at - 1);
    if (at === FIRST_EDITOR_WAIT_MS) expect(start).not.toHaveBeenCalled();
    await advance(1);
    expect(start).toHaveBeenCalledTimes(1);
  });

  it("does nothing once started, nor after unmounting", async () => {
    const started = vi.fn();
    render(<Page expectEditor={false} start={started} started />);
    const gone = vi.fn();
    render(<Page expectEditor start={gone} />).unmount();
    await advance(FIRST_EDITOR_WAIT_MS * 2);
    expect(started).not.toHaveBeenCalled();
    expect(gone).not.toHaveBeenCalled();
  });
});
