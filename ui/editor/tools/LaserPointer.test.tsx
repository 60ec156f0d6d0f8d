import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BoostCard } from "./BoostCard";
import { LaserPointer } from "./LaserPointer";

function Laser() {
  const [on, setOn] = useState(false);
  return (
    <>
      <LaserPointer enabled={on} onEnabledChange={setOn} />
      <div contentEditable data-testid="editor" suppressContentEditableWarning />
    </>
  );
}

describe("laser pointer", () => {
  let frames: FrameRequestCallback[] = [];
  beforeEach(() => {
    frames = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
    Object.assign(window, { innerWidth: 800, innerHeight: 600 });
  });
  afterEach(() => vi.restoreAllMocks());

  it("toggles with Cmd/Ctrl+Shift+L also while typing, starts at the centre, moves once per frame and ends on Escape", () => {
    render(<Laser />);
    fireEvent.keyDown(screen.getByTestId("editor"), { key: "L", ctrlKey: true, shiftKey: true });
    const marker = screen.getByTestId("laser-marker");
    expect([marker.style.left, marker.style.top]).toEqual(["400px", "300px"]);
    fireEvent.mouseMove(window, { clientX: 10, clientY: 20 });
    fireEvent.touchMove(window, { touches: [{ clientX: 30, clientY: 40 }] });
    expect(frames).toHaveLength(1);
    act(() => frames[0](0));
    expect([marker.style.left, marker.style.top]).toEqual(["30px", "40px"]);
    expect(fireEvent.keyDown(window, { key: "Escape" })).toBe(false);
    expect(screen.queryByTestId("laser-pointer")).toBeNull();
    expect(fireEvent.keyDown(window, { key: "Escape" })).toBe(true);
  });
});

describe("boost card", () => {
  it("rounds typed volumes, clamps on leaving the field and shows its busy state", () => {
    const set = vi.fn();
    const base = { channels: [{ index: 0, label: "Judge" }], channelIndex: 0, onChannelIndex: vi.fn(), onBoost: vi.fn(), error: null };
    const view = render(<BoostCard {...base} volumePercent={150} onVolumePercent={set} busy={false} />);
    const field = screen.getByRole("spinbutton");
    fireEvent.change(field, { target: { value: "212.6" } });
    fireEvent.change(field, { target: { value: "" } });
    expect(set.mock.calls.map((c) => c[0])).toEqual([213, 100]);
    view.rerender(<BoostCard {...base} volumePercent={5000} onVolumePercent={set} busy={false} />);
    fireEvent.blur(field);
    expect(set).toHaveBeenLastCalledWith(1000);
    view.rerender(<BoostCard {...base} volumePercent={150} onVolumePercent={set} busy error="Replicate token not configured in settings" />);
    expect(screen.getByRole("button", { name: /Transcribing/ })).toBeDisabled();
    expect(screen.getByText("Replicate token not configured in settings")).toBeInTheDocument();
  });
});
