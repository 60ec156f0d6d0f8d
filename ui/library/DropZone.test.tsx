import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridge } from "../api/bridge";
import { nullBridge } from "../api/nullBridge";
import { DropZone, droppedPaths, FILES_DROPPED_EVENT } from "./DropZone";

const file = (name: string, path?: string) => {
  const f = new File(["x"], name);
  if (path) Object.defineProperty(f, "path", { value: path });
  return f;
};

function drag(type: string, files: File[] = [], types = ["Files"]) {
  const ev = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(ev, "dataTransfer", { value: { files, types } });
  act(() => void window.dispatchEvent(ev));
  return ev;
}

beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => {}));
afterEach(() => resetBridge());

describe("DropZone", () => {
  it("keeps the kinds it takes, each as its native path or else its name", () => {
    expect(droppedPaths([file("a.MP3", "/r/a.MP3"), file("notes.pdf", "/r/notes.pdf"), file("b.srt"), file("noext")])).toStrictEqual([
      "/r/a.MP3",
      "b.srt",
    ]);
  });

  it("shows the overlay while files are over the window and opens the dialog on drop", async () => {
    const fake = nullBridge();
    render(
      <DropZone>
        <p>page</p>
      </DropZone>,
    );
    const enter = drag("dragenter");
    expect(enter.defaultPrevented).toBe(true);
    drag("dragenter");
    expect(screen.getByText("Drop Audio Files Here")).toBeInTheDocument();
    drag("dragleave");
    expect(screen.getByText("Drop Audio Files Here")).toBeInTheDocument();
    drag("dragleave");
    expect(screen.queryByText("Drop Audio Files Here")).toBeNull();
    drag("drop", [file("notes.pdf")]);
    expect(screen.queryByRole("dialog")).toBeNull();
    drag("drop", [file("a.mp3", "/r/a.mp3"), file("a.srt", "/r/a.srt")]);
    expect(screen.getByRole("dialog", { name: "How would you like to process?" })).toBeInTheDocument();
    fireEvent.click(screen.getByText("Import with subtitles"));
    expect(screen.queryByRole("dialog")).toBeNull();
    await vi.waitFor(() => expect(fake.callsOf("process_audio_files")).toHaveLength(1));
    expect(fake.callsOf("process_audio_files")[0]).toMatchObject({ request: { files: ["/r/a.mp3"] } });
  });

  it("a single package opens without the dialog; the host's path event opens the dialog with real paths", async () => {
    const fake = nullBridge({ open_transcript_from_zel_package: () => "t9" });
    render(<DropZone>{null}</DropZone>);
    drag("drop", [file("case.zel", "/r/case.zel")]);
    await vi.waitFor(() => expect(fake.callsOf("open_transcript_from_zel_package")).toStrictEqual([{ zelPath: "/r/case.zel" }]));
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(async () => fake.emit(FILES_DROPPED_EVENT, { paths: ["/home/u/Court Day.trm", "/home/u/x.pdf", 7] }));
    expect(screen.getByText(/^TRM 4-channel file detected/)).toBeInTheDocument();
    expect(screen.queryByText(/^Joining/)).toBeNull();
  });
});
