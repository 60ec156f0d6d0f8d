import { describe, expect, it } from "vitest";
import type { AudioChunkRecord } from "../api/types";
import {
  chunkOffsetAt,
  diagnosticNotes,
  faderCommit,
  headerKeyAction,
  levelSlotsAt,
  loudestChannelAt,
  normalizeLevels,
  pickLoudestChannel,
  stepEnabledVolumes,
  stepSelectedVolume,
  summarizePeaks,
  type HeaderKeyContext,
  type KeyLike,
} from "./headerLogic";
import { defaultRows, type ChannelConfigRow } from "./mixer";

const rows = defaultRows(["/0.wav", "/1.wav", "/2.wav", "/3.wav"]);
const ctx = (over: Partial<HeaderKeyContext> = {}): HeaderKeyContext => ({
  time: 10,
  length: 100,
  rate: 1,
  rows,
  filename: "a.trm",
  focusBlocksSpace: false,
  editableTarget: false,
  ...over,
});
const key = (k: string, over: Partial<KeyLike> = {}): KeyLike => ({
  key: k,
  code: "",
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  repeat: false,
  ...over,
});
const enabledOf = (a: ReturnType<typeof headerKeyAction>) => (a && a.kind === "rows" ? a.rows.map((r) => r.enabled) : a);

describe("header keys", () => {
  it.each([
    ["Space toggles", key(" ", { code: "Space" }), ctx(), { kind: "toggle", origin: "space" }],
    ["Space in a text field types", key(" ", { code: "Space" }), ctx({ focusBlocksSpace: true, editableTarget: true }), null],
    ["Ctrl+Space in a text field toggles", key(" ", { code: "Space", ctrlKey: true }), ctx({ focusBlocksSpace: true, editableTarget: true }), { kind: "toggle", origin: "keyboard" }],
    ["Space with the palette open", key(" ", { code: "Space" }), ctx({ commandPaletteOpen: true }), null],
    ["repeated Space", key(" ", { code: "Space", repeat: true }), ctx(), null],
    ["j seeks back 5 s", key("j"), ctx(), { kind: "seek", time: 5 }],
    ["l clamps at the length", key("l"), ctx({ time: 98 }), { kind: "seek", time: 100 }],
    ["j clamps at 0", key("j"), ctx({ time: 2 }), { kind: "seek", time: 0 }],
    ["k toggles", key("k"), ctx(), { kind: "toggle", origin: "keyboard" }],
    ["Ctrl+K is the page's", key("k", { ctrlKey: true }), ctx(), null],
    ["j in a text field", key("j"), ctx({ editableTarget: true }), null],
    ["Ctrl+/ seeks back 2 s", key("/", { ctrlKey: true }), ctx({ time: 1 }), { kind: "seek", time: 0 }],
    ["Ctrl+Shift+/ seeks on 2 s", key("/", { ctrlKey: true, shiftKey: true }), ctx(), { kind: "seek", time: 12 }],
    ["Cmd+? seeks on 2 s", key("?", { metaKey: true }), ctx(), { kind: "seek", time: 12 }],
    ["Ctrl+ArrowUp at 3 stays", key("ArrowUp", { ctrlKey: true }), ctx({ rate: 3 }), { kind: "rate", rate: 3 }],
    ["Ctrl+ArrowDown at 0.5 stays", key("ArrowDown", { ctrlKey: true }), ctx({ rate: 0.5 }), { kind: "rate", rate: 0.5 }],
  ])("%s", (_n, e, c, out) => expect(headerKeyAction(e, c)).toEqual(out));

  it("five Ctrl+ArrowUp from 1 reach 1.5", () => {
    let rate = 1;
    for (let i = 0; i < 5; i++) {
      const a = headerKeyAction(key("ArrowUp", { ctrlKey: true }), ctx({ rate }));
      if (a?.kind === "rate") rate = a.rate;
    }
    expect(rate).toBeCloseTo(1.5);
  });

  it("Alt+digit solos, Shift+digit toggles, Alt wins, Alt+5 and missing rows do nothing", () => {
    expect(enabledOf(headerKeyAction(key("2", { code: "Digit2", altKey: true }), ctx()))).toEqual([false, true, false, false]);
    expect(enabledOf(headerKeyAction(key("@", { code: "Digit2", shiftKey: true }), ctx()))).toEqual([true, false, true, true]);
    expect(enabledOf(headerKeyAction(key("2", { code: "Digit2", altKey: true, shiftKey: true }), ctx()))).toEqual([false, true, false, false]);
    expect(headerKeyAction(key("5", { code: "Digit5", altKey: true }), ctx())).toBeNull();
    expect(headerKeyAction(key("4", { code: "Digit4", altKey: true }), ctx({ rows: rows.slice(0, 2) }))).toBeNull();
    expect(headerKeyAction(key("2", { code: "Digit2", altKey: true, ctrlKey: true }), ctx())).toBeNull();
  });

  it("Ctrl+Shift+M toggles the selected row only for recorder files", () => {
    expect(enabledOf(headerKeyAction(key("M", { ctrlKey: true, shiftKey: true }), ctx()))).toEqual([false, true, true, true]);
    expect(headerKeyAction(key("M", { ctrlKey: true, shiftKey: true }), ctx({ filename: "a.mp3" }))).toBeNull();
  });
});

describe("header rules", () => {
  it("all enabled +10% clamps at 2; the selected step takes the first enabled row", () => {
    const r: ChannelConfigRow[] = [
      { ...rows[0], volume: 0.3 },
      { ...rows[1], volume: 1.9 },
    ];
    const stepped = stepEnabledVolumes(r, 0.1).map((x) => x.volume);
    expect(stepped[0]).toBeCloseTo(0.4);
    expect(stepped[1]).toBe(2);
    const off = [{ ...r[0], enabled: false }, r[1]];
    const sel = stepSelectedVolume(off, -0.1).map((x) => x.volume);
    expect(sel[0]).toBe(0.3);
    expect(sel[1]).toBeCloseTo(1.8);
  });

  it("the chunk offset follows the playhead over chunks 0–600, 600–1200 and 1200–1800 s", () => {
    const c = (i: number): AudioChunkRecord => ({
      transcriptId: "t",
      channelIndex: -1,
      chunkIndex: i,
      filePath: `/${i}`,
      globalStartSec: i * 600,
      globalEndSec: (i + 1) * 600,
      durationSec: 600,
    });
    const chunks = [c(2), c(0), c(1)];
    expect([700, 1800, 5000, 0].map((t) => chunkOffsetAt(chunks, t, 7))).toEqual([600, 1200, 1200, 0]);
    expect(chunkOffsetAt([], 700, 7)).toBe(7);
  });

  it("fader commits: 0.05 points is nothing, 1 → 1.4 is 40 percent", () => {
    expect(faderCommit(0, 1, 1.0005)).toBeNull();
    expect(faderCommit(1, 1, 1.4)?.deltaPercent).toBeCloseTo(40);
  });

  it("level slots with series for channels 0 and 2 give four slots, the louder near 1", () => {
    const slots = levelSlotsAt([{ ch: 0, rms: [0.1, 0.2] }, { ch: 2, rms: [0.4, 0.8] }], 60, 100)!;
    expect(slots).toHaveLength(4);
    expect(slots[1]).toBe(0);
    expect(slots[3]).toBe(0);
    expect(slots[2]).toBeCloseTo(1, 4);
    expect(slots[0]).toBeCloseTo(0.25, 4);
    expect(loudestChannelAt([{ ch: 0, rms: [0.1] }, { ch: 2, rms: [0.4] }], 0, 10)).toBe(2);
    expect(levelSlotsAt([], 1, 10)).toBeNull();
  });

  it("normalising and picking the loudest", () => {
    expect(normalizeLevels([])).toEqual([]);
    expect(pickLoudestChannel([0.2, 0.5, 0.5, 0.1])).toEqual({ winner: 1, margin: 0 });
    expect(pickLoudestChannel([0.2, 0.7])!.margin).toBeCloseTo(0.5);
    expect(pickLoudestChannel([3])).toEqual({ winner: 0, margin: 0 });
    expect(pickLoudestChannel([])).toBeNull();
  });

  it("peak summaries and the flat-envelope note", () => {
    expect(summarizePeaks({ min: [0], max: [0, 1], duration: 1 })).toBeNull();
    const loud = summarizePeaks({ min: [-0.5, -0.2], max: [0.5, 0.4], duration: 2 })!;
    expect(loud).toMatchObject({ bins: 2, minOfMinArray: -0.5, maxOfMaxArray: 0.5, midBin: { min: -0.2, max: 0.4 } });
    expect(loud.meanHalfEnvelope).toBeCloseTo(0.4);
    const flat = summarizePeaks({ min: [0, 0], max: [0, 0], duration: 2 })!;
    const ch = (peaks: typeof flat) => ({
      listPosition: 0,
      channelIndex: 0,
      label: "",
      enabled: true,
      volume: 1,
      path: "",
      peakSource: "client_fetch" as const,
      ipcDecodeChannelIndexUsed: 0,
      peakFetch: null,
      peaks,
    });
    expect(diagnosticNotes([ch(flat), ch(loud)])).toHaveLength(1);
    expect(diagnosticNotes([ch(loud), ch(loud)])).toEqual([]);
  });
});
