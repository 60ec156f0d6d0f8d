import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, resetBridge } from "../../api/bridge";
import { registeredProofreaderSlots, useProofreader, type ProofreaderContextValue } from "../page/ProofreaderContext";
import { useAudioSync } from "../../audio/AudioSyncProvider";
import { TranscriptPage } from "../page/TranscriptPage";
import "./register";
import "../../review/pageMount";
import { ToolsRuntimeStore } from "./runtime";

const words = [
  { word: "good", start: 0, end: 0.4, speaker: "A" },
  { word: "morning", start: 0.5, end: 1, speaker: "A" },
  { word: "yes", start: 1.2, end: 1.5, speaker: "B" },
];

let sync: ReturnType<typeof useAudioSync> | null = null;
let page: ProofreaderContextValue | null = null;
function PlayheadProbe() {
  sync = useAudioSync();
  page = useProofreader();
  return null;
}

function nativeSide(row: Record<string, unknown> = {}) {
  const rec: Record<string, unknown> = {
    id: "t1",
    filename: "day1.wav",
    fileUrl: "/rec/day1.wav",
    ...row,
    status: "COMPLETED",
    createdAt: "2026-03-03T09:05:00Z",
    duration: 2,
    rawJson: JSON.stringify(words),
  };
  return installFakeBridge({
    get_transcript: () => ({ ...rec }),
    get_audio_chunks: () => [],
    get_user_settings: () => ({}),
    get_waveform_peaks: () => null,
    ensure_trm_playback_assets: () => ({ repaired: false, message: "" }),
    ffprobe_audio: () => ({ format: { format_name: "aac", duration: "2.0" }, streams: [{ index: 0, codec_name: "aac", channels: 4 }] }),
    update_transcript_data: (a) => void (rec.rawJson = a.rawJson),
    update_transcript_review_metadata: (a) => {
      for (const [k, v] of Object.entries(a)) if (k !== "id") rec[k] = v;
    },
  });
}

// Fake time enough for a word save to go through its steps (each waits for a zero-delay timer).
const SAVE_MS = 100;
const flush = async (ms = 0) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};

async function openPage() {
  render(
    <MemoryRouter initialEntries={["/transcripts/t1"]}>
      <Routes>
        <Route path="/transcripts/:id" element={<TranscriptPage slots={{ ...registeredProofreaderSlots(), matterPanel: <PlayheadProbe /> }} />} />
      </Routes>
    </MemoryRouter>,
  );
  for (let i = 0; i < 5; i++) await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  resetBridge();
});

describe("tools mounted in the proofreader page", { timeout: 20000 }, () => {
  it("adds a checkpoint from the palette and stores it with the review state", async () => {
    const fake = nativeSide();
    await openPage();
    fireEvent.keyDown(document.body, { key: "k", ctrlKey: true });
    await flush();
    fireEvent.change(screen.getByPlaceholderText(/Type a command/), { target: { value: "add checkpoint" } });
    fireEvent.keyDown(window, { key: "Enter" });
    await flush(1000);
    expect(screen.queryByPlaceholderText(/Type a command/)).toBeNull();
    const writes = fake.callsOf("update_transcript_review_metadata").filter((a) => typeof a.checkpointsJson === "string");
    expect(writes.length).toBeGreaterThan(0);
    const stored = JSON.parse(writes.at(-1)!.checkpointsJson as string) as { id: string; time: number }[];
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ time: 0 });
    expect(stored[0].id).toMatch(/^cp_/);
  });

  it("opens the context menu over the selected range and inspects its words", async () => {
    nativeSide();
    await openPage();
    act(() => sync!.setSelection({ start: 0.2, end: 0.9 }, "test"));
    await flush();
    fireEvent.contextMenu(screen.getByTestId("selection-context-container"), { clientX: 100, clientY: 100 });
    fireEvent.click(screen.getByText("Inspect highlighted words JSON"));
    const inspector = screen.getByTestId("word-json-inspector");
    expect(inspector).toHaveTextContent('"wordCount": 2');
    expect(inspector).toHaveTextContent('"source": "contextMenu"');
  });
});

describe("the drawer's Audio tab", { timeout: 20000 }, () => {
  it("tells of a waveform that could not be made, that editing still works, and retries it", async () => {
    const fake = nativeSide();
    fake.on("compute_and_save_waveform_peaks", () => {
      throw new Error("decoder failed");
    });
    await openPage();
    // The peaks are asked for once the first editor is drawn.
    await flush(20);
    for (let i = 0; i < 5; i++) await flush();
    act(() => page!.actions.setDrawer({ open: true, tab: "channels" }));
    await flush();
    const issue = screen.getByText("Waveform issue").parentElement!;
    expect([...issue.children].map((e) => e.textContent)).toEqual([
      "Waveform issue",
      "Waveform unavailable for this file format",
      "Text editing still works even if waveform/peaks are unavailable.",
      "Retry waveform",
    ]);
    const asked = fake.callsOf("compute_and_save_waveform_peaks").length;
    fireEvent.click(screen.getByRole("button", { name: "Retry waveform" }));
    for (let i = 0; i < 5; i++) await flush();
    expect(fake.callsOf("compute_and_save_waveform_peaks")).toHaveLength(asked + 1);
  });
});

describe("recorder files in the drawer", { timeout: 20000 }, () => {
  it.each([
    ["/rec/day2.trm", true],
    ["/rec/day2.TRM", true],
    ["/rec/day2.Trm", true],
    ["/rec/day2.wav", false],
  ])("%s: recorder metadata and the playback notice: %s", async (fileUrl, recorder) => {
    nativeSide({ fileUrl, filename: fileUrl.slice(5) });
    await openPage();
    act(() => page!.actions.setDrawer({ open: true, tab: "file" }));
    await flush();
    expect(screen.queryByText("TRM File Metadata") !== null).toBe(recorder);
    expect(screen.queryByText("TRM metadata is only available for .trm sources.") === null).toBe(recorder);
    act(() => page!.actions.setDrawer({ open: true, tab: "channels" }));
    await flush();
    expect(screen.queryByText("Direct TRM Playback Enabled") !== null).toBe(recorder);
  });
});

describe("adopting an alternative inside the page", { timeout: 20000 }, () => {
  it("keeps the alternative and its notice when the page could not store the words, and adopts it once it can", async () => {
    const fake = nativeSide();
    await openPage();
    fake.on("update_transcript_data", () => {
      throw new Error("disk full");
    });
    act(() =>
      ToolsRuntimeStore.get().addAlternative({
        kind: "alt-transcription",
        id: "alt_1",
        createdAt: "2026-01-01T00:00:00.000Z",
        source: "mix",
        range: { start: 0, end: 1 },
        channelIndex: null,
        words: [{ word: "Hello", start: 0, end: 1 }],
      }),
    );
    await flush();
    fireEvent.click(screen.getByText("Use this wording"));
    await flush(SAVE_MS);
    expect(ToolsRuntimeStore.get().alternatives.adoptError).toBe("Save failed");
    expect(screen.getByText("New transcription ready")).toBeInTheDocument();

    fake.on("update_transcript_data", () => {});
    fireEvent.click(screen.getByText("Use this wording"));
    await flush(SAVE_MS);
    expect(screen.queryByText("New transcription ready")).toBeNull();
    const stored = fake.callsOf("update_transcript_data").at(-1)!;
    expect((JSON.parse(stored.rawJson as string) as { word: string }[]).map((w) => w.word)).toEqual(["Hello", "yes"]);
  });

  it("the playback keys: the page's hotkeys and the header both act on the state before the key, the header's change stays", async () => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    nativeSide();
    await openPage();
    const press = async (init: KeyboardEventInit) => {
      fireEvent.keyDown(document.body, init);
      await flush();
      return { time: sync!.currentTime, playing: sync!.isPlaying };
    };
    act(() => sync!.seek(1.5, "test"));
    await flush();
    // j: the hotkeys go 1 s back, the header 5 s from the same place (clamped at 0).
    expect(await press({ key: "j", code: "KeyJ" })).toStrictEqual({ time: 0, playing: false });
    expect(sync!.jumpOriginTime).toBe(1.5);
    // l plays and goes 5 s forward (clamped to the length); k then toggles: a playing player stops, a paused one starts.
    expect(await press({ key: "l", code: "KeyL" })).toStrictEqual({ time: 2, playing: true });
    expect(await press({ key: "k", code: "KeyK" })).toMatchObject({ playing: false });
    expect(await press({ key: "k", code: "KeyK" })).toMatchObject({ playing: true });
    // Cmd/Ctrl+Space toggles once, whichever modifier.
    expect(await press({ key: " ", code: "Space", ctrlKey: true })).toMatchObject({ playing: false });
    expect(await press({ key: " ", code: "Space", metaKey: true })).toMatchObject({ playing: true });
    // Cmd/Ctrl+ArrowUp/Down change the playback rate.
    const rate = () => document.querySelector("[data-speed-button]")!.textContent;
    await press({ key: "ArrowUp", code: "ArrowUp", ctrlKey: true });
    await press({ key: "ArrowUp", code: "ArrowUp", metaKey: true });
    expect(rate()).toMatch(/^1\.2/);
    await press({ key: "ArrowDown", code: "ArrowDown", ctrlKey: true });
    expect(rate()).toMatch(/^1\.1/);
  });
});
