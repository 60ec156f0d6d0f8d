import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridge } from "../api/bridge";
import { nullBridge } from "../api/nullBridge";
import { runDropIntake, runLibraryIntake } from "./intake";
import { ProcessChoiceDialog } from "./ProcessChoiceDialog";

// A saved default recipe that was deleted: the run fails before any step, without the engine.
function nativeSide(picked: string[] | null, extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  let status = "";
  const fake = nullBridge({
    select_files: () => picked,
    process_audio_files: () => "new1",
    remix_with_channel_boosts: (a) => `${a.filePath}.boosted.wav`,
    get_user_settings: () => ({ defaultRecipeId: "saved:gone" }),
    get_saved_recipe: () => null,
    update_transcript_status: (a) => void (status = a.status as string),
    update_transcript_error: () => void (status = "ERROR"),
    get_transcript: () => ({ id: "new1", filename: "a.mp3", status, createdAt: "x" }),
    ...extra,
  });
  return { fake, calls: (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args) };
}

const host = () => ({ setBanner: vi.fn(), reload: vi.fn() });
const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 5));
};

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => resetBridge());

describe("library intake", () => {
  it("a transcription whose recipe cannot be built ends in ERROR with the reason", async () => {
    const side = nativeSide(["/r/a.mp3", "/r/a.srt"]);
    await runLibraryIntake("default-transcription", {}, host());
    await settle();
    expect(side.calls("process_audio_files")).toStrictEqual([
      { request: { files: ["/r/a.mp3"], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true } },
    ]);
    expect(side.calls("update_transcript_status")).toStrictEqual([{ id: "new1", status: "PROCESSING" }]);
    expect(side.calls("update_transcript_error")).toStrictEqual([{ id: "new1", errorMessage: "Saved recipe not found: gone" }]);
    expect(console.error).toHaveBeenCalledWith("Recipe execution failed:", expect.any(Error));
  });

  it("boosts remix the first audio path; a failed remix shows the banner and goes on with the picked paths", async () => {
    const ok = nativeSide(["/r/x.srt", "/r/a.trm", "/r/b.wav"]);
    await runLibraryIntake("default-transcription", { audioPath: "", channelBoosts: [1, 1, 0, 1] }, host());
    expect(ok.calls("remix_with_channel_boosts")).toStrictEqual([{ filePath: "/r/a.trm", boosts: [1, 1, 0, 1] }]);
    expect((ok.calls("process_audio_files")[0].request as { files: string[] }).files).toStrictEqual(["/r/a.trm.boosted.wav", "/r/b.wav"]);
    await settle();
    resetBridge();

    const bad = nativeSide(["/r/a.trm"], { remix_with_channel_boosts: () => { throw new Error("no ffmpeg"); } });
    const h = host();
    await runLibraryIntake("default-transcription", { channelBoosts: [2, 1, 1, 1], copySourceAudioToLibrary: true }, h);
    expect(h.setBanner).toHaveBeenCalledWith("Failed to apply channel volume boosts. Proceeding with original audio.");
    expect(bad.calls("process_audio_files")[0].request).toMatchObject({ files: ["/r/a.trm"], copySourceAudioToLibrary: true });
    await settle();
  });

  it("listen only creates the transcript and nothing else; no audio, no call", async () => {
    const side = nativeSide(["/r/a.wav"]);
    const h = host();
    await runLibraryIntake("audio-only", {}, h);
    expect(side.calls("process_audio_files")).toStrictEqual([{ request: { files: ["/r/a.wav"], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false } }]);
    expect(side.calls("update_transcript_status")).toStrictEqual([]);
    expect(h.reload).toHaveBeenCalled();
    resetBridge();
    const none = nativeSide(["/r/a.srt"]);
    await runLibraryIntake("default-transcription", {}, host());
    await runLibraryIntake("audio-only", {}, host());
    expect(none.calls("process_audio_files")).toStrictEqual([]);
    resetBridge();
    const cancelled = nativeSide(null);
    await runLibraryIntake("default-transcription", {}, host());
    expect(cancelled.calls("process_audio_files")).toStrictEqual([]);
  });
});

describe("drop intake", () => {
  it("imports the subtitle pair found among the dropped paths", async () => {
    const side = nativeSide(null, { read_text_file: () => "1\n00:00:01,000 --> 00:00:02,000\nGood morning\n" });
    await runDropIntake("import-with-subtitles", {}, ["/r/a.mp3", "/r/a.srt"]);
    expect(side.calls("read_text_file")).toStrictEqual([{ filePath: "/r/a.srt" }]);
    expect(side.calls("update_transcript_status")).toStrictEqual([{ id: "new1", status: "COMPLETED" }]);
  });
  it("a package dropped with a recording is not sent as audio; failures are logged", async () => {
    const side = nativeSide(null, { process_audio_files: () => { throw new Error("disk full"); } });
    await runDropIntake("default-transcription", {}, ["/r/a.mp3", "/r/b.zel"]);
    expect(side.calls("process_audio_files")[0].request).toMatchObject({ files: ["/r/a.mp3"] });
    expect(console.error).toHaveBeenCalledWith("Failed to process dropped files:", expect.any(Error));
  });
});

describe("ProcessChoiceDialog", () => {
  it("sends gains only when a slider moved, and offers the subtitle import for matching names", async () => {
    const onSelect = vi.fn();
    const onClose = vi.fn();
    const { rerender } = render(<ProcessChoiceDialog isOpen onClose={onClose} onSelect={onSelect} filePaths={["/r/a.mp3", "/r/a.srt"]} />);
    expect(screen.getByText("Joining 2 files into one transcript.")).toBeInTheDocument();
    expect(screen.getByText("Import with subtitles")).toBeInTheDocument();
    fireEvent.click(screen.getByText("Transcribe"));
    expect(onSelect).toHaveBeenLastCalledWith("default-transcription", {});
    expect(onClose).toHaveBeenCalled();

    rerender(<ProcessChoiceDialog isOpen={false} onClose={onClose} onSelect={onSelect} filePaths={["/r/a.trm"]} />);
    rerender(<ProcessChoiceDialog isOpen onClose={onClose} onSelect={onSelect} filePaths={["/r/a.trm"]} />);
    expect(screen.queryByText("Import with subtitles")).toBeNull();
    expect(screen.getByText(/^TRM 4-channel file detected/)).toBeInTheDocument();
    fireEvent.click(screen.getByText("Optional: channel volume boost (pre-mix before transcription)"));
    fireEvent.change(screen.getByLabelText("Ch 3"), { target: { value: "0" } });
    expect(screen.getByText("0%")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByText("Transcribe"));
    expect(onSelect).toHaveBeenLastCalledWith("default-transcription", {
      audioPath: "",
      channelBoosts: [1, 1, 0, 1],
      copySourceAudioToLibrary: true,
    });
  });
});
