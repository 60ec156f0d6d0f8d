// The recording time in a file name, its display, and when the prompt offers it.
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { formatRecordingTime, parseRecordingTimeFromFilename } from "./recordingTime";
import { RecordingTimePrompt } from "./RecordingTimePrompt";

// A fixed zone ten hours from UTC, so that reading the time as UTC would show.
process.env.TZ = "Australia/Brisbane";

describe("parseRecordingTimeFromFilename", () => {
  it("reads the first _YYYYMMDD-HHMM_ as local time", () => {
    const p = parseRecordingTimeFromFilename("x_20240315-0930_y.trm");
    expect(p.detected).toBe(true);
    if (!p.detected) return;
    expect(formatRecordingTime(p.timestamp)).toBe("03/15/2024, 09:30:00");
    expect(p).toMatchObject({ rawMatch: "_20240315-0930_", year: 2024, month: 3, day: 15, hour: 9, minute: 30 });
    expect(p.timestamp.toISOString()).toBe("2024-03-14T23:30:00.000Z");
  });

  it.each([
    ["court_20240230-0930_1.trm"],
    ["court_20241315-0930_1.trm"],
    ["court_20240315-2460_1.trm"],
    ["court_18990101-0000_1.trm"],
    ["court_20240315-0930.trm"],
    [""],
    [null],
  ])("%j is not detected", (name) => {
    expect(parseRecordingTimeFromFilename(name).detected).toBe(false);
  });
});

describe("RecordingTimePrompt", () => {
  const parsed = parseRecordingTimeFromFilename("a_20240315-0930_b.trm");
  const at = (offsetMs: number) => new Date(new Date(2024, 2, 15, 9, 30).getTime() + offsetMs).toISOString();

  it.each([
    [at(59000), false],
    [at(-61000), true],
    [null, true],
  ])("with the start %s it shows: %s", (current, shown) => {
    render(<RecordingTimePrompt parsedTime={parsed} currentStartTime={current} onAccept={() => {}} onDismiss={() => {}} />);
    expect(screen.queryByText("Recording Time Detected") !== null).toBe(shown);
  });

  it("accepts as UTC ISO text and hides; Not Now dismisses", () => {
    const onAccept = vi.fn();
    const onDismiss = vi.fn();
    const { unmount } = render(<RecordingTimePrompt parsedTime={parsed} onAccept={onAccept} onDismiss={onDismiss} />);
    expect(screen.getByText("Pattern: _20240315-0930_")).toBeInTheDocument();
    fireEvent.click(screen.getByText("Set Start Time", { selector: "button" }));
    expect(onAccept).toHaveBeenCalledWith("2024-03-14T23:30:00.000Z");
    expect(screen.queryByText("Recording Time Detected")).toBeNull();
    unmount();
    render(<RecordingTimePrompt parsedTime={parsed} onAccept={onAccept} onDismiss={onDismiss} />);
    fireEvent.click(screen.getByText("Not Now", { selector: "button" }));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });
});
