// The listen-only page's review panels: format badge, recorder notice and metadata, insights, recording time.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridge } from "../api/bridge";
import { nullBridge } from "../api/nullBridge";
import { parseRecordingTimeFromFilename } from "../review/recordingTime";
import { AudioPlayerPage } from "./AudioPlayerPage";

const recorderName = "court_20240315-0930_1.trm";

function mount(record: Record<string, unknown>) {
  const fake = nullBridge({
    get_transcript: () => ({ id: "t1", status: "AUDIO_ONLY", createdAt: "2026-12-16T08:00:00Z", ...record }),
    ffprobe_audio: () => ({ format: { format_name: "aac", duration: "6.0" }, streams: [{ index: 0, codec_name: "aac", channels: 4 }] }),
  });
  render(
    <MemoryRouter initialEntries={["/audio-player/t1"]}>
      <Routes>
        <Route path="/audio-player/:id" element={<AudioPlayerPage />} />
      </Routes>
    </MemoryRouter>,
  );
  const updates = () => fake.calls.filter((c) => c.cmd === "update_transcript_review_metadata").map((c) => c.args as Record<string, unknown>);
  return { fake, updates };
}

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  resetBridge();
  vi.restoreAllMocks();
});

describe("AudioPlayerPage review panels", () => {
  it.each([
    [recorderName, "TRM (4ch)", true],
    ["hearing.mp3", "Audio (MP3)", false],
  ])("%s shows the badge %s; recorder panels: %s", async (name, badge, recorder) => {
    mount({ filename: name, fileUrl: `/rec/${name}` });
    await screen.findByText("Audio Information");
    await settle();
    expect(screen.getByText(badge)).toBeInTheDocument();
    expect(screen.queryByText("Direct TRM Playback Enabled") !== null).toBe(recorder);
    expect(screen.queryByRole("region", { name: "TRM File Metadata" }) !== null).toBe(recorder);
    expect(screen.queryByRole("dialog", { name: "Recording Time Detected" }) !== null).toBe(recorder);
  });

  it("drawer edits and the accepted recording time each store the other's current value", async () => {
    const m = mount({
      filename: recorderName,
      fileUrl: `/rec/${recorderName}`,
      checkpointsJson: JSON.stringify([
        { id: "a", time: 5, note: "first" },
        { id: "b", time: 9 },
      ]),
      notesJson: "[]",
    });
    await screen.findByText("Audio Information");
    fireEvent.click(screen.getByRole("button", { name: "Show Insights" }));
    expect(screen.getByRole("button", { name: "Hide Insights" })).toBeInTheDocument();
    const drawer = screen.getByRole("complementary", { name: "Review Insights" });
    expect(within(drawer).getByText("Checkpoints (2)")).toBeInTheDocument();
    expect(within(drawer).getByText("first")).toBeInTheDocument();
    expect(within(drawer).getByText("00:05.000")).toBeInTheDocument();

    // Deleting a checkpoint keeps the start as it is now (none yet).
    const second = drawer.querySelector("[data-checkpoint='b']")!;
    fireEvent.click(within(second as HTMLElement).getByRole("button", { name: "Delete checkpoint" }));
    await settle();
    expect(m.updates()).toHaveLength(1);
    expect(JSON.parse(m.updates()[0].checkpointsJson as string)).toEqual([{ id: "a", time: 5, note: "first" }]);
    expect(m.updates()[0].scheduledStartAt).toBeNull();
    expect(m.updates()[0].notesJson).toBe("[]");

    // Accepting the file name's time keeps the checkpoint list as edited, not as loaded.
    const prompt = screen.getByRole("dialog", { name: "Recording Time Detected" });
    fireEvent.click(within(prompt).getByRole("button", { name: "Set Start Time" }));
    await settle();
    expect(screen.queryByRole("dialog", { name: "Recording Time Detected" })).toBeNull();
    const parsed = parseRecordingTimeFromFilename(recorderName);
    const iso = parsed.detected ? parsed.timestamp.toISOString() : "";
    expect(m.updates()).toHaveLength(2);
    expect(m.updates()[1].scheduledStartAt).toBe(iso);
    expect(JSON.parse(m.updates()[1].checkpointsJson as string)).toEqual([{ id: "a", time: 5, note: "first" }]);
    // The drawer's times now read as wall-clock times from that start (the file name's time is local).
    expect(within(drawer).getByText("09:30:05.000")).toBeInTheDocument();
  });
});
