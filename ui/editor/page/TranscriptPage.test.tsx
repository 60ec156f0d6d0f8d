import { act, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, resetBridge, type FakeHandler } from "../../api/bridge";
import { ProofreaderHeaderStore } from "../../shell/stores";
import { useProofreader, type ProofreaderContextValue } from "./ProofreaderContext";
import { TranscriptPage } from "./TranscriptPage";
import { registeredDrawerPanels } from "../tools/runtime";
import "../../review/pageMount";
import type { PageWord } from "./types";
import { HOLD_MAX_MS } from "../view/editorBudget";
import { finishBeforeClose } from "../../lib/beforeClose";
import { browserSampleAudioUrl, browserSampleMixPeaks, browserSampleTranscript } from "../../library/browserSample";

const stored = (words: Partial<PageWord>[]) => JSON.stringify(words);
// What the page stored for the edit in "stores exactly the record it always stored", as it stored it.
const STORED_EDIT = `[${[
  "{\"word\":\"Good\",\"start\":0,\"end\":0.4,\"speaker\":\"Judge\",\"confidence\":0.91,\"punctuation\":\"\",\"isFiller\":false,\"isCorrected\":false,\"channel\":0,\"tokenOrigin\":\"whisperx\"}",
  "{\"word\":\"afternoon.\",\"start\":0.49166666666666664,\"end\":1.0083333333333333,\"speaker\":\"Judge\",\"punctuation\":\"\",\"isFiller\":false,\"isCorrected\":false,\"channel\":0,\"tokenOrigin\":\"user\",\"confirmed\":true,\"confirmedAt\":\"2026-03-03T09:06:00Z\",\"confirmedAs\":\"manual\"}",
  "{\"word\":\"Yes,\",\"start\":1.2,\"end\":1.5,\"speaker\":\"Witness\",\"punctuation\":\"\",\"isFiller\":false,\"isCorrected\":false,\"channel\":1,\"tokenOrigin\":\"whisperx\"}",
  "{\"word\":\"Your\",\"start\":1.5,\"end\":1.7,\"speaker\":\"Witness\",\"punctuation\":\"\",\"isFiller\":false,\"isCorrected\":false,\"channel\":1,\"tokenOrigin\":\"user\"}",
  "{\"word\":\"honour\",\"start\":1.7,\"end\":2.1,\"speaker\":\"Witness\",\"punctuation\":\"\",\"isFiller\":false,\"isCorrected\":false,\"channel\":1,\"tokenOrigin\":\"llm\"}",
  "{\"word\":\"indeed\",\"start\":2.2,\"end\":2.6,\"speaker\":\"Judge\",\"punctuation\":\"\",\"isFiller\":false,\"isCorrected\":false,\"channel\":0,\"tokenOrigin\":\"whisperx\"}",
].join(",")}]`;
const baseWords: Partial<PageWord>[] = [
  { word: "good", start: 0, end: 0.4, speaker: "A", tokenOrigin: "whisperx" },
  { word: "morning", start: 0.5, end: 1, speaker: "A", tokenOrigin: "whisperx" },
  { word: "yes", start: 1.2, end: 1.5, speaker: "B", tokenOrigin: "whisperx" },
];

// The native side as the page sees it: one record, written by the commands the page calls.
function nativeSide(record: Record<string, unknown>, extra: Record<string, FakeHandler> = {}) {
  const rec: Record<string, unknown> = {
    id: "t1",
    filename: "Court: day 1.trm",
    status: "COMPLETED",
    createdAt: "2026-03-03T09:05:00Z",
    duration: 2,
    rawJson: stored(baseWords),
    caseTitle: "Old title",
    reviewerStatus: "draft",
    progressPercent: 100,
    ...record,
  };
  const fake = installFakeBridge({
    get_transcript: () => ({ ...rec }),
    get_audio_chunks: () => [],
    get_user_settings: () => ({}),
    get_waveform_peaks: () => null,
    ensure_trm_playback_assets: () => ({ repaired: false, message: "" }),
    update_transcript_data: (a) => {
      rec.rawJson = a.rawJson;
      rec.fullText = a.fullText;
    },
    update_transcript_review_metadata: (a) => {
      for (const [k, v] of Object.entries(a)) if (k !== "id") rec[k] = v;
    },
    update_transcript_channel_config: (a) => void (rec.channelConfig = a.channelConfig),
    ...extra,
  });
  return { fake, rec };
}

let ctx: ProofreaderContextValue | null = null;
function Probe() {
  ctx = useProofreader();
  return null;
}

// A record with a mix and two channel files in `dir`.
function twoChannelRecord(dir: string): Record<string, unknown> {
  return {
    fileUrl: `${dir}/mix.wav`,
    channelFiles: JSON.stringify({ allMixPath: `${dir}/mix.wav`, channelPaths: [`${dir}/ch0.wav`, `${dir}/ch1.wav`] }),
    channelConfig: JSON.stringify([
      { index: 0, label: "Judge", path: `${dir}/ch0.wav`, enabled: true, volume: 1 },
      { index: 1, label: "Witness", path: `${dir}/ch1.wav`, enabled: true, volume: 1 },
    ]),
  };
}

// A recorder file split into two channels, with stored peaks of channel 0 and `morePeaks`.
function recorderRecord(witnessVolume: number, morePeaks: Record<string, unknown>): Record<string, unknown> {
  return {
    channelFiles: JSON.stringify({ allMixPath: "/rec/a.trm", channelPaths: ["/rec/ch0.wav", "/rec/ch1.wav"] }),
    channelConfig: JSON.stringify([
      { index: 0, label: "Judge", path: "/rec/ch0.wav", enabled: true, volume: 1 },
      { index: 1, label: "Witness", path: "/rec/ch1.wav", enabled: true, volume: witnessVolume },
    ]),
    channelPeaksJson: JSON.stringify({ "0": { bins: 2, duration: 2, min: [-0.5, -0.1], max: [0.5, 0.1] }, ...morePeaks }),
  };
}

function renderPageWithProbe() {
  return render(
    <MemoryRouter initialEntries={["/transcripts/t1"]}>
      <Routes>
        <Route path="/transcripts/:id" element={<TranscriptPage slots={{ hotkeys: <Probe /> }} />} />
      </Routes>
    </MemoryRouter>,
  );
}

const flush = async (ms = 0) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};
const drawFrame = () => flush(20);
// The frames a save waits for before its first step, and enough zero-delay timers for its steps to
// reach its write (a write held back stays held).
const yields = async () => {
  await drawFrame();
  await drawFrame();
  for (let i = 0; i < 40; i++) await flush(1);
};
// A word save yields to the page between its steps: the zero-delay timers of those yields run until
// the save has settled.
const settled = async <T,>(start: () => Promise<T>): Promise<T> => {
  let p!: Promise<T>;
  act(() => {
    p = start();
  });
  let done = false;
  void p.then(() => (done = true), () => (done = true));
  // (A zero-delay timer set while the fake clock runs is due a millisecond later.)
  for (let i = 0; i < 60 && !done; i++) await flush(1);
  return act(() => p);
};

async function openPage(id = "t1", slots: Record<string, unknown> = {}) {
  const view = render(
    <MemoryRouter initialEntries={[`/transcripts/${id}`]}>
      <Routes>
        <Route path="/transcripts/:id" element={<TranscriptPage slots={{ hotkeys: <Probe />, ...slots }} />} />
        <Route path="/transcripts" element={<p>list</p>} />
      </Routes>
    </MemoryRouter>,
  );
  for (let i = 0; i < 5; i++) await flush();
  // The audio and the peaks are asked for once the first editor has been drawn, a frame later.
  await drawFrame();
  for (let i = 0; i < 5; i++) await flush();
  return view;
}

const savedWords = (fake: ReturnType<typeof nativeSide>["fake"]) =>
  fake.callsOf("update_transcript_data").map((a) => (JSON.parse(a.rawJson as string) as PageWord[]).map((w) => w.word).join(" "));

beforeEach(() => {
  vi.useFakeTimers();
  // jsdom has no media playback; the page only needs the calls to succeed.
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  ctx = null;
});
afterEach(() => {
  vi.useRealTimers();
  resetBridge();
});

describe("TranscriptPage", { timeout: 20000 }, () => {
  it("shows the error screen for a missing record and the progress strip while processing", async () => {
    installFakeBridge({ get_transcript: () => null, get_audio_chunks: () => [], get_user_settings: () => ({}) });
    const first = await openPage("gone");
    expect(screen.getByText("Transcript not found")).toBeInTheDocument();
    expect(screen.getByText("Back to Transcripts").closest("a")).toHaveAttribute("href", "/transcripts");
    first.unmount();
    resetBridge();
    nativeSide({ status: "processing", progressPercent: 140, stepResults: JSON.stringify([{ stepId: "asr", stepName: "Transcribe" }]) });
    await openPage();
    expect(screen.getByTestId("progress-strip")).toHaveTextContent("Current step: Transcribe");
    expect(screen.getByTestId("progress-strip")).toHaveTextContent("140%");
    expect(screen.getByTestId("processing-notice")).toHaveTextContent("(Transcribe)");
  });

  it("draws the words' editors first, and asks for the audio, the peaks and the mixer's players once they are drawn", async () => {
    const media = ["plugin:fs|read_file", "get_waveform_peaks", "compute_and_save_all_channel_peaks", "compute_waveform_peaks_for_channel"];
    const { fake } = nativeSide(
      twoChannelRecord("/rec"),
      {
        get_waveform_peaks: () => ({ bins: 2, duration: 2, min: [-0.5, -0.1], max: [0.5, 0.1] }),
        compute_and_save_all_channel_peaks: () => null,
        compute_waveform_peaks_for_channel: () => ({ bins: 2, duration: 2, min: [-0.5, -0.1], max: [0.5, 0.1] }),
      },
    );
    const mediaCalls = () => fake.calls.filter((c) => media.includes(c.cmd)).map((c) => c.cmd);
    renderPageWithProbe();
    for (let i = 0; i < 5; i++) await flush();
    expect(document.querySelector('[data-proofreader-block-index="0"] [contenteditable="true"]')).not.toBeNull();
    expect(mediaCalls()).toEqual([]);
    expect(document.querySelector("audio")).toBeNull();
    expect(document.querySelector("[data-mixer]")).toBeNull();
    expect(ctx!.state.peaks).toBeNull();

    await drawFrame();
    for (let i = 0; i < 5; i++) await flush();
    expect(new Set(mediaCalls())).toEqual(new Set(media));
    expect(document.querySelector("audio[data-control-bar-audio]")).toHaveAttribute("src", expect.stringContaining(encodeURIComponent("/rec/mix.wav")));
    expect(document.querySelectorAll("[data-mixer-row]")).toHaveLength(2);
    expect(ctx!.state.peaks?.duration).toBe(2);
  });

  it.each([
    { save: "is stored", after: (gates: (() => void)[]) => gates[0](), waitMs: 0 },
    { save: "never answers", after: () => {}, waitMs: HOLD_MAX_MS },
  ])("starts the players only once a save under way $save (at most a hold's time later)", async ({ after, waitMs }) => {
    const gates: (() => void)[] = [];
    let players = 0;
    const RealAudio = window.Audio;
    vi.stubGlobal(
      "Audio",
      class extends RealAudio {
        constructor() {
          super();
          players++;
        }
      },
    );
    try {
      nativeSide(twoChannelRecord("/rec"), {
        update_transcript_data: () => new Promise<void>((resolve) => gates.push(resolve)),
      });
      renderPageWithProbe();
      for (let i = 0; i < 5; i++) await flush();
      const edited = ctx!.state.words.map((w, i) => (i === 1 ? { ...w, word: "evening" } : w));
      act(() => void ctx!.actions.saveWords(edited).catch(() => {}));
      await yields();
      expect(gates).toHaveLength(1);
      // The first editor is drawn: the page reads its audio addresses while the save is under way.
      await drawFrame();
      for (let i = 0; i < 5; i++) await flush();
      const mainSrc = () => document.querySelector("audio[data-control-bar-audio]")?.getAttribute("src") ?? null;
      expect(mainSrc()).toBeNull();
      expect(players).toBe(0);
      expect(ctx!.state.saveStatus).toBe("saving");

      act(() => after(gates));
      await flush(waitMs);
      // The save line is drawn first.
      for (let i = 0; i < 3; i++) await drawFrame();
      for (let i = 0; i < 10; i++) await flush(1);
      expect(mainSrc()).toContain(encodeURIComponent("/rec/mix.wav"));
      expect(players).toBe(2);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("lets go of the recordings it read into the page when it closes", async () => {
    const made: string[] = [];
    const revoked: string[] = [];
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:page/${made.push("x")}`);
    vi.spyOn(URL, "revokeObjectURL").mockImplementation((u) => void revoked.push(u));
    nativeSide(
      twoChannelRecord("/data"),
      { "plugin:fs|read_file": () => [82, 73, 70, 70] },
    );
    const view = renderPageWithProbe();
    for (let i = 0; i < 5; i++) await flush();
    await drawFrame();
    for (let i = 0; i < 5; i++) await flush();
    expect(document.querySelector("audio[data-control-bar-audio]")?.getAttribute("src")).toMatch(/^blob:page\//);
    expect(made).toHaveLength(3);
    expect(revoked).toEqual([]);
    view.unmount();
    expect(new Set(revoked)).toEqual(new Set(["blob:page/1", "blob:page/2", "blob:page/3"]));
  });

  it("gives the first paragraph its editor with the first frame; the others wait for the window to say where they are", async () => {
    // A window that has drawn nothing yet: its observers have reported nothing.
    class Silent {
      observe() {}
      unobserve() {}
      disconnect() {}
    }
    vi.stubGlobal("IntersectionObserver", Silent);
    try {
      nativeSide({});
      await openPage();
      const editable = (i: number) => document.querySelector(`[data-proofreader-block-index="${i}"] [contenteditable="true"]`);
      expect(editable(0)).not.toBeNull();
      expect(document.querySelector('[data-proofreader-block-index="1"]')).toHaveTextContent("yes");
      expect(editable(1)).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("opens the library's built-in sample without the native side, its mix and every channel playing from the page's own asset", async () => {
    const fake = installFakeBridge({});
    const sources: string[] = [];
    const srcSetter = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "src")!.set!;
    vi.spyOn(HTMLMediaElement.prototype, "src", "set").mockImplementation(function (this: HTMLMediaElement, v: string) {
      sources.push(v);
      srcSetter.call(this, v);
    });
    await openPage("__zel_browser_sample__");
    for (let i = 0; i < 10; i++) await flush(1);
    expect(fake.calls.filter((c) => c.cmd === "get_transcript")).toEqual([]);
    const sample = browserSampleTranscript();
    expect(ctx!.state.words.map((w) => [w.word, w.start, w.end, w.channel])).toEqual(
      (JSON.parse(sample.rawJson as string) as PageWord[]).map((w) => [w.word, w.start, w.end, w.channel]),
    );
    expect(ctx!.state.channelConfig.map((r) => r.label)).toEqual(["Ada", "Ben", "Cleo", "Dev"]);
    expect(ctx!.state.peaks).toEqual({ duration: 5, min: browserSampleMixPeaks().min, max: browserSampleMixPeaks().max });
    const url = browserSampleAudioUrl();
    expect(url).toBe(`${window.location.origin}/proofreader-sample.mp3`);
    expect(document.querySelector("audio[data-control-bar-audio]")).toHaveAttribute("src", url);
    // The mixer's four channel players take the same address.
    expect(sources).toEqual([url, url, url, url]);
  });

  it("checks the record's artifacts on the console: what is missing, else the ok line", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const artifactLines = () =>
      [...warn.mock.calls, ...info.mock.calls].filter((c) => String(c[0]).startsWith("[zel:fe] transcript artifact check"));
    nativeSide({ rawJson: null, fullText: "", channelFiles: "{not json", status: "completed", wordCountInitial: null });
    const view = await openPage();
    expect(artifactLines()).toEqual([
      [
        "[zel:fe] transcript artifact check",
        {
          id: "t1",
          issues: [
            "channelFiles JSON invalid",
            "no fileUrl and no channel mix / channelPaths",
            "no transcript text (rawJson / fullText / renderedText)",
            "status COMPLETED but no word counts (word JSON may be missing)",
          ],
        },
      ],
    ]);
    view.unmount();
    warn.mockClear();
    nativeSide({ ...twoChannelRecord("/rec"), wordCountFinal: 3 });
    await openPage();
    expect(artifactLines()).toEqual([
      ["[zel:fe] transcript artifact check ok", { id: "t1", hasFileUrl: true, hasMix: true, channelPaths: 2 }],
    ]);
  });

  it.each([
    [{ duration: 3723.5 }, "01:02:03.500"],
    [{ duration: 0 }, "--:--"],
    [{ duration: null }, "--:--"],
  ])("the header's length is the row's duration, whatever the peaks say (%o)", async (row, shown) => {
    nativeSide(row, { get_waveform_peaks: () => ({ bins: 4, duration: 40, min: [-0.1, -0.2, -0.1, 0], max: [0.1, 0.2, 0.1, 0] }) });
    await openPage();
    expect(ProofreaderHeaderStore.get()).toMatchObject({ duration: shown });
  });

  it("publishes the header and saves the whole list with both texts, keeping origins of untouched words", async () => {
    const { fake } = nativeSide({});
    await openPage();
    expect(ProofreaderHeaderStore.get()).toMatchObject({ title: "Court: day 1.trm", duration: "00:00:02.000", status: "COMPLETED" });
    const edited = ctx!.state.words.map((w, i) => (i === 1 ? { ...w, word: "evening" } : w));
    await settled(() => ctx!.actions.saveWords(edited));
    const [call] = fake.callsOf("update_transcript_data");
    expect(call).toMatchObject({ id: "t1", fullText: "good evening yes", renderedText: "good evening yes" });
    const words = JSON.parse(call.rawJson as string) as PageWord[];
    expect(words.map((w) => w.tokenOrigin)).toEqual(["whisperx", "user", "whisperx"]);
    expect(words[0]).toMatchObject({ start: 0, end: 0.4 });
    expect(screen.getByText(/^Saved \d/)).toBeInTheDocument();
  });

  it("stores exactly the record it always stored for an edited two-channel transcript", async () => {
    // Words of two channels and speakers, a heard mark, a word without an origin and a corrected
    // one: the stored text of each field is pinned, byte for byte.
    const words: Partial<PageWord>[] = [
      { word: "Good", start: 0, end: 0.4, speaker: "Judge", channel: 0, tokenOrigin: "whisperx", confidence: 0.91 },
      { word: "morning.", start: 0.5, end: 1, speaker: "Judge", channel: 0, tokenOrigin: "whisperx", confirmed: true, confirmedAt: "2026-03-03T09:06:00Z", confirmedAs: "manual" },
      { word: "Yes,", start: 1.2, end: 1.5, speaker: "Witness", channel: 1, tokenOrigin: "whisperx" },
      { word: "your", start: 1.5, end: 1.7, speaker: "Witness", channel: 1 },
      { word: "honour", start: 1.7, end: 2.1, speaker: "Witness", channel: 1, tokenOrigin: "llm", isCorrected: true },
      { word: "indeed", start: 2.2, end: 2.6, speaker: "Judge", channel: 0, tokenOrigin: "whisperx" },
    ];
    const { fake } = nativeSide({ ...twoChannelRecord("/rec"), rawJson: stored(words), duration: 3 });
    await openPage();
    const edited = ctx!.state.words.map((w, i) => (i === 1 ? { ...w, word: "afternoon." } : i === 3 ? { ...w, word: "Your" } : w));
    await settled(() => ctx!.actions.saveWords(edited));
    const [call] = fake.callsOf("update_transcript_data");
    expect(Object.keys(call)).toEqual(["id", "fullText", "rawJson", "renderedText"]);
    expect(call.id).toBe("t1");
    expect(call.fullText).toBe("Good afternoon. Yes, Your honour indeed");
    expect(call.renderedText).toBe(call.fullText);
    expect(call.rawJson).toBe(STORED_EDIT);
  });

  it("a save of one word far down a long transcript stores every word, the others as they were loaded", async () => {
    const long = Array.from({ length: 12_000 }, (_, i) => ({
      word: ["the", "witness", "said"][i % 3],
      start: i * 0.5,
      end: i * 0.5 + 0.4,
      speaker: `S${Math.floor(i / 60) % 2}`,
      tokenOrigin: "whisperx" as const,
    }));
    const { fake } = nativeSide({ rawJson: stored(long), duration: 6000 });
    await openPage();
    const loaded = ctx!.state.words;
    expect(loaded).toHaveLength(12_000);
    const edited = loaded.map((w, i) => (i === 11_500 ? { ...w, word: "heard" } : w));
    await settled(() => ctx!.actions.saveWords(edited));
    const calls = fake.callsOf("update_transcript_data");
    expect(calls).toHaveLength(1);
    const words = JSON.parse(calls[0].rawJson as string) as PageWord[];
    expect(words).toHaveLength(12_000);
    expect(words[11_500]).toMatchObject({ word: "heard", tokenOrigin: "user" });
    const others = (list: PageWord[]) => list.filter((_, i) => i !== 11_500);
    expect(others(words)).toEqual(JSON.parse(JSON.stringify(others(loaded))));
    expect(calls[0].fullText).toBe(words.map((w) => w.word).join(" "));
    // The page keeps the very records the save left as they were.
    expect(ctx!.state.words[0]).toBe(loaded[0]);
    expect(ctx!.state.words[11_999]).toBe(loaded[11_999]);
    expect(screen.getByText(/^Saved \d/)).toBeInTheDocument();
  });

  it("stores a save made while the page draws no frames (hidden or minimised)", async () => {
    const { fake } = nativeSide({});
    await openPage();
    vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    const edited = ctx!.state.words.map((w, i) => (i === 2 ? { ...w, word: "no" } : w));
    act(() => void ctx!.actions.saveWords(edited));
    await flush(100);
    await yields();
    expect(savedWords(fake)).toEqual(["good morning no"]);
    expect(screen.getByText(/^Saved \d/)).toBeInTheDocument();
  });

  it("stores the list asked for last when saves overlap", async () => {
    const gates: (() => void)[] = [];
    const { fake, rec } = nativeSide(
      {},
      {
        update_transcript_data: (a) =>
          new Promise<void>((resolve) =>
            gates.push(() => {
              rec.rawJson = a.rawJson;
              resolve();
            }),
          ),
      },
    );
    await openPage();
    const base = ctx!.state.words;
    const variant = (text: string) => base.map((w, i) => (i === 2 ? { ...w, word: text } : w));
    let done: Promise<unknown> = Promise.resolve();
    act(() => {
      done = Promise.all([ctx!.actions.saveWords(variant("one")), ctx!.actions.saveWords(variant("two")), ctx!.actions.saveWords(variant("three"))]);
    });
    await yields();
    expect(gates).toHaveLength(1);
    gates[0]();
    await yields();
    expect(gates).toHaveLength(2);
    gates[1]();
    await act(async () => {
      await done;
    });
    expect(savedWords(fake)).toEqual(["good morning one", "good morning three"]);
    expect((JSON.parse(rec.rawJson as string) as PageWord[])[2].word).toBe("three");
  });

  it("keeps unsaved heard marks across re-reads and stores them quietly when the page closes", async () => {
    const { fake, rec } = nativeSide({ status: "PROCESSING" });
    const view = await openPage();
    const heard = ctx!.state.words.map((w, i) => (i === 0 ? { ...w, confirmed: true, confirmedAs: "auto" as const } : w));
    act(() => ctx!.actions.setLocalWords(heard));
    await flush(2000);
    expect(ctx!.state.words[0].confirmed).toBe(true);
    // The pipeline adds a word: the list is read again, the mark stays on the same word.
    rec.rawJson = stored([...baseWords, { word: "indeed", start: 1.6, end: 2, speaker: "B" }]);
    rec.status = "Completed";
    await flush(2000);
    expect(ctx!.state.words.map((w) => w.word)).toEqual(["good", "morning", "yes", "indeed"]);
    expect(ctx!.state.words[0].confirmed).toBe(true);
    await flush(4000);
    const reads = fake.callsOf("get_transcript").length;
    await flush(4000);
    expect(fake.callsOf("get_transcript").length).toBe(reads);
    expect(fake.callsOf("update_transcript_data")).toHaveLength(0);
    view.unmount();
    await flush();
    const [call] = fake.callsOf("update_transcript_data");
    expect((JSON.parse(call.rawJson as string) as PageWord[])[0]).toMatchObject({ word: "good", confirmed: true });
  });

  it("a failed word save rejects, says so, and the next save sends the whole list again", async () => {
    const { fake } = nativeSide({});
    await openPage();
    fake.on("update_transcript_data", () => {
      throw new Error("disk full");
    });
    const edited = ctx!.state.words.map((w, i) => (i === 1 ? { ...w, word: "evening" } : w));
    let failure: unknown = null;
    await settled(() => ctx!.actions.saveWords(edited).catch((e) => (failure = e)));
    expect(String(failure)).toContain("disk full");
    expect(ctx!.state.saveStatus).toBe("error");
    expect(screen.getAllByText("Save failed").length).toBeGreaterThan(0);
    expect(ProofreaderHeaderStore.get().status).toBe("Save failed");
    // The edit stays on screen; the stored reference list does not move.
    expect(ctx!.state.words[1].word).toBe("evening");
    expect(ctx!.state.lastSavedWords[1].word).toBe("morning");

    fake.on("update_transcript_data", () => {});
    await settled(() => ctx!.actions.saveWords(ctx!.state.words));
    expect(savedWords(fake).at(-1)).toBe("good evening yes");
    expect(ctx!.state.saveStatus).toBe("saved");
  });

  it("deleting a saved selection removes it from the stored history, keeping alternatives and other entries", async () => {
    const history = [
      { id: "s1", start: 1, end: 2, createdAt: 1, status: "completed" },
      { id: "s2", start: 3, end: 4, createdAt: 2 },
      { kind: "note", text: "kept" },
      { kind: "alt-transcription", id: "a1" },
    ];
    const { fake, rec } = nativeSide({ status: "PROCESSING", selectionHistoryJson: JSON.stringify(history) });
    await openPage();
    expect((ctx!.state.selections as { id: string }[]).map((x) => x.id)).toEqual(["s1", "s2"]);
    act(() => ctx!.actions.setSelections(ctx!.state.selections.filter((x) => (x as { id: string }).id !== "s1")));
    await flush();
    const [call] = fake.callsOf("update_transcript_review_metadata");
    expect(JSON.parse(call.selectionHistoryJson as string)).toEqual([history[1], history[2], history[3]]);
    // Another screen adds a selection meanwhile; the deleted one stays deleted across re-reads and writes.
    rec.selectionHistoryJson = JSON.stringify([history[0], ...JSON.parse(rec.selectionHistoryJson as string), { id: "s3", start: 5, end: 6, createdAt: 3 }]);
    await flush(2000);
    expect((ctx!.state.selections as { id: string }[]).map((x) => x.id)).toEqual(["s2", "s3"]);
    act(() => void ctx!.actions.addCheckpoint(1));
    await flush();
    const ids = (JSON.parse(fake.callsOf("update_transcript_review_metadata").at(-1)!.selectionHistoryJson as string) as { id?: string }[]).map((e) => e.id);
    expect(ids).toEqual(["s2", undefined, "s3", "a1"]);
  });

  it("hands the header's waveform record to the peaks inspector", async () => {
    nativeSide(recorderRecord(0.5, {}));
    const inspector = registeredDrawerPanels().peaksInspector!;
    await openPage("t1", { matterPanel: <>{inspector()}</> });
    await flush(10);
    expect(ctx!.state.waveformSnapshot).toMatchObject({ transcriptId: "t1", filename: "Court: day 1.trm" });
    const open = screen.getByRole("button", { name: /^Transcript t1 · Court: day 1\.trm · / });
    expect(open).toBeEnabled();
    act(() => open.click());
    act(() => screen.getByRole("tab", { name: "Channels" }).click());
    const rows = screen.getAllByRole("row").slice(1).map((r) => r.textContent);
    expect(rows[0]).toContain("Judge");
    expect(rows[0]).toContain("precomputed_db");
    expect(rows[1]).toContain("Witness");
    expect(rows[1]).toContain("0.50");
  });

  it("opens a transcript whose stored channel peaks hold an entry that is not peaks, that channel drawn without them", async () => {
    // As a package from elsewhere may carry them: channel 1 has no lists of levels.
    nativeSide(recorderRecord(1, { "1": { bins: 2 } }));
    const inspector = registeredDrawerPanels().peaksInspector!;
    await openPage("t1", { matterPanel: <>{inspector()}</> });
    await flush(10);
    act(() => screen.getByRole("button", { name: /^Transcript t1 · / }).click());
    act(() => screen.getByRole("tab", { name: "Channels" }).click());
    const rows = screen.getAllByRole("row").slice(1).map((r) => r.textContent);
    expect(rows[0]).toContain("precomputed_db");
    expect(rows[1]).toContain("Witness");
    expect(rows[1]).not.toContain("precomputed_db");
  });

  it("names default channels after their dominant speaker and carries channel labels into the words", async () => {
    const words = [
      { word: "order", start: 0, end: 5, speaker: "Judge Reyes", channel: 0 },
      { word: "yes", start: 5, end: 6, speaker: "SPEAKER_01", channel: 1 },
      { word: "no", start: 6, end: 7, speaker: "SPEAKER_01", channel: 1 },
    ];
    const { fake } = nativeSide({
      rawJson: stored(words),
      channelConfig: JSON.stringify([
        { index: 0, label: "Channel 1", path: "/a.wav", enabled: true, volume: 1 },
        { index: 1, label: "Channel 2", path: "/b.wav", enabled: true, volume: 1 },
      ]),
    });
    await openPage();
    await flush(400);
    await flush();
    // A generic speaker name suggests nothing: channel 2 keeps its default.
    expect(ctx!.state.channelConfig.map((r) => r.label)).toEqual(["Judge Reyes", "Channel 2"]);
    expect(JSON.parse(fake.callsOf("update_transcript_channel_config").at(-1)!.channelConfig as string)[0].label).toBe("Judge Reyes");
    // The reviewer names channel 2: its words take the name at once, written as they are.
    act(() => ctx!.actions.changeChannelConfig([ctx!.state.channelConfig[0], { ...ctx!.state.channelConfig[1], label: "Witness" }]));
    await flush();
    const last = JSON.parse(fake.callsOf("update_transcript_data").at(-1)!.rawJson as string) as PageWord[];
    expect(last.map((w) => w.speaker)).toEqual(["Judge Reyes", "Witness", "Witness"]);
    expect(ctx!.state.speakerParagraphs.map((p) => p.speaker)).toEqual(["Judge Reyes", "Witness"]);
  });

  it("review writes: checkpoints at once with the other values; the autosave writes only owned changes and keeps a newer title", async () => {
    const { fake, rec } = nativeSide({
      status: "PROCESSING",
      notesJson: JSON.stringify({ proofreaderSummary: "first", other: 1 }),
      checkpointsJson: JSON.stringify([{ time: 1 }, { time: 2 }, { time: "x" }]),
      selectionHistoryJson: JSON.stringify([{ kind: "selection", start: 0 }, { kind: "alt-transcription", id: "a1" }]),
    });
    await openPage();
    const ids = ctx!.state.checkpoints.map((c) => c.id);
    expect(ids).toHaveLength(2);
    expect(new Set(ids).size).toBe(2);
    expect(ids.every((i) => i.startsWith("cp_"))).toBe(true);
    // Re-reads alone write nothing.
    await flush(5000);
    expect(fake.callsOf("update_transcript_review_metadata")).toHaveLength(0);

    act(() => void ctx!.actions.addCheckpoint(3, "here"));
    await flush();
    const [cp] = fake.callsOf("update_transcript_review_metadata");
    expect(Object.keys(cp).sort()).toEqual(
      ["id", "caseTitle", "scheduledStartAt", "reviewerStatus", "progressPercent", "notesJson", "selectionHistoryJson", "checkpointsJson"].sort(),
    );
    expect(JSON.parse(cp.checkpointsJson as string)).toHaveLength(3);
    expect(JSON.parse(cp.notesJson as string)).toEqual({ proofreaderSummary: "first", other: 1 });
    expect(JSON.parse(cp.selectionHistoryJson as string)).toEqual([{ kind: "selection", start: 0 }, { kind: "alt-transcription", id: "a1" }]);

    // Another screen renames the case while the page is open.
    rec.caseTitle = "New title";
    act(() => ctx!.actions.setNotes("typed"));
    await flush(799);
    expect(fake.callsOf("update_transcript_review_metadata")).toHaveLength(1);
    await flush(1);
    await flush();
    const last = fake.callsOf("update_transcript_review_metadata").at(-1)!;
    expect(last.caseTitle).toBe("New title");
    expect(JSON.parse(last.notesJson as string).proofreaderSummary).toBe("typed");
    expect(JSON.parse(last.checkpointsJson as string)).toHaveLength(3);
  });

  it("gives a new checkpoint the id cp_, the time in milliseconds and five random base-36 characters", async () => {
    const { fake } = nativeSide({ checkpointsJson: JSON.stringify([{ id: `cp_${Date.now()}_0`, time: 9 }]) });
    await openPage();
    vi.setSystemTime(1767225600123);
    const made = [0, 1, 2].map(() => {
      let id = "";
      act(() => void (id = ctx!.actions.addCheckpoint(1).id));
      return id;
    });
    for (const id of made) expect(id).toMatch(/^cp_1767225600123_[0-9a-z]{5}$/);
    expect(new Set([...made, ctx!.state.checkpoints.find((c) => c.time === 9)!.id]).size).toBe(4);
    await flush();
    expect(fake.callsOf("update_transcript_review_metadata")).toHaveLength(3);
  });

  it.each([
    ["the page closes", (view: ReturnType<typeof render>) => view.unmount()],
    ["the window closes", () => window.dispatchEvent(new Event("pagehide"))],
  ])("writes notes typed less than 800 ms before %s", async (_, leave) => {
    const { fake, rec } = nativeSide({ notesJson: null });
    const view = await openPage();
    await flush(1000);
    act(() => ctx!.actions.setNotes("typed before leaving"));
    await flush(300);
    expect(fake.callsOf("update_transcript_review_metadata")).toHaveLength(0);
    act(() => leave(view));
    for (let i = 0; i < 5; i++) await flush();
    expect(fake.callsOf("update_transcript_review_metadata")).toHaveLength(1);
    expect(JSON.parse(rec.notesJson as string)).toEqual({ proofreaderSummary: "typed before leaving" });
    // Nothing is written twice.
    await flush(2000);
    expect(fake.callsOf("update_transcript_review_metadata")).toHaveLength(1);
  });

  it("closing the window writes notes typed 300 ms before and unsaved heard marks once each, and waits until both are stored", async () => {
    const hold = () => {
      let release!: () => void;
      const held = new Promise<void>((r) => (release = r));
      return { held, release };
    };
    const notesWrite = hold();
    const wordsWrite = hold();
    const { fake, rec } = nativeSide({ notesJson: null }, {
      update_transcript_review_metadata: async (a) => {
        await notesWrite.held;
        for (const [k, v] of Object.entries(a)) if (k !== "id") rec[k] = v;
      },
      update_transcript_data: async (a) => {
        await wordsWrite.held;
        rec.rawJson = a.rawJson;
      },
    });
    await openPage();
    await flush(1000);
    act(() => ctx!.actions.setLocalWords(ctx!.state.words.map((w, i) => (i === 0 ? { ...w, confirmed: true, confirmedAs: "auto" as const } : w))));
    act(() => ctx!.actions.setNotes("typed before closing"));
    await flush(300);
    let finished = false;
    const closing = finishBeforeClose().then(() => (finished = true));
    // Both writes go out at once, not when the autosave would have run.
    for (let i = 0; i < 5; i++) await flush();
    expect(fake.callsOf("update_transcript_review_metadata")).toHaveLength(1);
    expect(fake.callsOf("update_transcript_data")).toHaveLength(1);
    await flush(1000);
    expect(finished).toBe(false);
    notesWrite.release();
    await flush(100);
    expect(JSON.parse(rec.notesJson as string)).toEqual({ proofreaderSummary: "typed before closing" });
    expect(finished).toBe(false);
    wordsWrite.release();
    await act(() => closing);
    expect((JSON.parse(rec.rawJson as string) as PageWord[])[0]).toMatchObject({ word: "good", confirmed: true });
    // The autosave the close replaced writes nothing more.
    await flush(2000);
    expect(fake.callsOf("update_transcript_review_metadata")).toHaveLength(1);
    expect(fake.callsOf("update_transcript_data")).toHaveLength(1);
  });

  it("closing the window also writes notes typed while its write was running, and answers only after that", async () => {
    const held: Array<() => void> = [];
    const { fake, rec } = nativeSide({ notesJson: null }, {
      update_transcript_review_metadata: async (a) => {
        await new Promise<void>((r) => held.push(r));
        for (const [k, v] of Object.entries(a)) if (k !== "id") rec[k] = v;
      },
    });
    await openPage();
    await flush(1000);
    act(() => ctx!.actions.setNotes("first"));
    await flush(300);
    let finished = false;
    const closing = finishBeforeClose().then(() => (finished = true));
    for (let i = 0; i < 5; i++) await flush();
    expect(fake.callsOf("update_transcript_review_metadata")).toHaveLength(1);
    // Typed while the close's write is on its way.
    act(() => ctx!.actions.setNotes("first and more"));
    held.shift()!();
    for (let i = 0; i < 5; i++) await flush();
    expect(JSON.parse(rec.notesJson as string)).toEqual({ proofreaderSummary: "first" });
    expect(fake.callsOf("update_transcript_review_metadata")).toHaveLength(2);
    expect(finished).toBe(false);
    held.shift()!();
    await act(() => closing);
    expect(JSON.parse(rec.notesJson as string)).toEqual({ proofreaderSummary: "first and more" });
    await flush(2000);
    expect(fake.callsOf("update_transcript_review_metadata")).toHaveLength(2);
  });

  it("writes the channel rows 400 ms after the last change, then offers the volume prompt", async () => {
    const { fake } = nativeSide({
      channelConfig: JSON.stringify([{ index: 0, label: "Judge", path: "/a.wav", enabled: true, volume: 1 }]),
    });
    await openPage();
    await flush(1000);
    expect(fake.callsOf("update_transcript_channel_config")).toHaveLength(0);
    const row = ctx!.state.channelConfig[0];
    act(() => ctx!.actions.onChannelVolumeCommit({ channelIndex: 0, fromVolume: 1, toVolume: 1.5, deltaPercent: 50 }));
    act(() => ctx!.actions.changeChannelConfig([{ ...row, volume: 1.4 }]));
    await flush(200);
    act(() => ctx!.actions.changeChannelConfig([{ ...row, volume: 1.5 }]));
    await flush(399);
    expect(fake.callsOf("update_transcript_channel_config")).toHaveLength(0);
    await flush(1);
    await flush();
    const calls = fake.callsOf("update_transcript_channel_config");
    expect(calls).toHaveLength(1);
    expect(JSON.parse(calls[0].channelConfig as string)[0].volume).toBe(1.5);
    expect(ctx!.state.volumeOffer).toMatchObject({ kind: "prompt", channelLabel: "Judge", gainPercent: 150 });
  });
});
