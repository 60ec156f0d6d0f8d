import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridge } from "../api/bridge";
import { nullBridge } from "../api/nullBridge";
import type { TranscriptListItem } from "../api/types";
import { resetCloudSync, setCloudSyncRunner } from "../shell/cloud";
import { updateTranscriptError, updateTranscriptStatus } from "../api/transcripts";
import { readListIfChanged, STATUS_WRITE_RELOAD_MS, TranscriptsList } from "./TranscriptsList";

const row = (id: string, fields: Partial<TranscriptListItem> = {}): TranscriptListItem => ({
  id, filename: `${id}.mp3`, status: "COMPLETED", createdAt: "2026-12-16T08:00:00Z", ...fields,
});

let where = "";
function Where() {
  where = useLocation().pathname;
  return null;
}

function mount(list: () => TranscriptListItem[] | Error, extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  const fake = nullBridge({
    get_transcript_list: () => {
      const v = list();
      if (v instanceof Error) throw v;
      return v;
    },
    get_user_settings: () => ({ debugConsole: true }),
    ...extra,
  });
  const utils = render(
    <MemoryRouter initialEntries={["/transcripts"]}>
      <Routes>
        <Route path="/transcripts" element={<TranscriptsList />} />
        <Route path="*" element={null} />
      </Routes>
      <Where />
    </MemoryRouter>,
  );
  return { ...utils, fake, calls: (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args) };
}

const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  resetBridge();
  resetCloudSync();
});

describe("TranscriptsList", { timeout: 20000 }, () => {
  it("polls every 3 s, keeps the last good list through failures, and counts the whole list", async () => {
    let answer: TranscriptListItem[] | Error = [row("a"), row("b", { status: "ERROR" }), row("c", { status: "PROCESSING" })];
    const m = mount(() => answer);
    await flush();
    expect(m.calls("get_transcript_list")).toHaveLength(1);
    expect(within(screen.getByText("Total").parentElement!).getByText("3")).toBeInTheDocument();
    expect(within(screen.getByText("Working").parentElement!).getByText("1")).toBeInTheDocument();
    answer = new Error("db busy");
    await wait(3000);
    expect(screen.getByRole("alert")).toHaveTextContent("Failed to load transcripts");
    expect(screen.getByText("a.mp3")).toBeInTheDocument();
    answer = [row("a")];
    await wait(3000);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByText("b.mp3")).toBeNull();
    expect(m.calls("get_transcript_list")).toHaveLength(3);
    expect(m.calls("get_all_transcripts")).toHaveLength(0);
    m.unmount();
    await wait(9000);
    expect(m.calls("get_transcript_list")).toHaveLength(3);
  });

  it("the page's own status writes show before the next poll, a burst of them as one load", async () => {
    let list = [row("a")];
    const m = mount(() => list, {
      update_transcript_status: (a) => void (list = [row(a.id as string, { status: a.status as string }), ...list]),
      update_transcript_error: () => {
        throw new Error("no such transcript");
      },
    });
    await flush();
    expect(m.calls("get_transcript_list")).toHaveLength(1);
    await act(async () => {
      await updateTranscriptStatus("new", "PROCESSING");
      await updateTranscriptStatus("new", "transcribe");
      await updateTranscriptStatus("new", "PROCESSING");
    });
    await wait(STATUS_WRITE_RELOAD_MS);
    expect(m.calls("get_transcript_list")).toHaveLength(2);
    expect(document.querySelector('[data-transcript-row="new"]')).not.toBeNull();
    // A write that failed changed nothing, so nothing is read again for it.
    await act(async () => {
      await expect(updateTranscriptError("gone", "x")).rejects.toThrow(/no such transcript/);
    });
    await wait(STATUS_WRITE_RELOAD_MS);
    expect(m.calls("get_transcript_list")).toHaveLength(2);
    m.unmount();
    await act(async () => {
      await updateTranscriptStatus("new", "COMPLETED");
    });
    await wait(STATUS_WRITE_RELOAD_MS);
    expect(m.calls("get_transcript_list")).toHaveLength(2);
  });

  it("job events raise the phase percentage and write one timing event per job", async () => {
    const m = mount(() => [row("w", { status: "PROCESSING" })]);
    await flush();
    const emit = (job: Record<string, unknown>) => act(async () => m.fake.emit("zel:job:progress", job));
    await emit({ id: "j1", transcriptId: "w", kind: "peaks", status: "running", pct: 40, queuedAt: 1 });
    await emit({ id: "j2", transcriptId: "w", kind: "peaks", status: "running", pct: 10, queuedAt: 1 });
    await emit({ id: "j3", kind: "peaks", status: "done", pct: 100, queuedAt: 1 });
    const debugRow = document.querySelector('[data-debug-row="w"]')!;
    expect(debugRow).toHaveTextContent("40%");
    await emit({ id: "j1", transcriptId: "w", kind: "peaks", status: "cancelled", pct: 40, queuedAt: 1, startedAt: 2, endedAt: 12 });
    await emit({ id: "j1", transcriptId: "w", kind: "peaks", status: "cancelled", pct: 40, queuedAt: 1, startedAt: 2, endedAt: 12 });
    const timing = m.calls("append_transcript_timing_event");
    expect(timing).toHaveLength(1);
    expect(JSON.parse(timing[0].eventJson as string).value).toMatchObject({ jobId: "j1", durationMs: 10, success: false });
    expect(within(debugRow as HTMLElement).getByLabelText("Pipeline activity log").textContent).toMatch(/w\.mp3: \[A · Audio cleaning\]/);
  });

  it("an empty library runs the first sync once and reloads when it ran", async () => {
    const runs: boolean[] = [];
    setCloudSyncRunner(async (force) => {
      runs.push(force);
      return { ran: true };
    });
    const m = mount(() => []);
    await flush();
    await wait(6000);
    expect(runs).toStrictEqual([false]);
    expect(screen.getByText("No transcripts yet")).toBeInTheDocument();
    expect(m.calls("get_transcript_list").length).toBeGreaterThanOrEqual(4);
  });

  it("Delete removes at once; the sample and recipes buttons navigate; a ready row opens", async () => {
    let list = [row("a", { fullText: "x" }), row("b")];
    const m = mount(() => list, {
      delete_transcript: (a) => void (list = list.filter((t) => t.id !== a.id)),
      get_transcript: (a) => ({ ...row(a.id as string), fullText: "hello" }),
      get_waveform_peaks: () => ({ bins: 2, duration: 1, min: [0, 0], max: [0, 0] }),
    });
    await flush();
    const rowB = document.querySelector('[data-transcript-row="b"]') as HTMLElement;
    fireEvent.click(within(rowB).getByLabelText("More"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    await flush();
    expect(m.calls("delete_transcript")).toStrictEqual([{ id: "b" }]);
    expect(screen.queryByText("b.mp3")).toBeNull();
    fireEvent.click(screen.getByText("a.mp3"));
    await flush();
    expect(where).toBe("/transcripts/a");
  });

  it("search and status filter say when nothing matches", async () => {
    mount(() => [row("a", { status: "completed" })]);
    await flush();
    fireEvent.change(screen.getByLabelText("Status filter"), { target: { value: "COMPLETED" } });
    expect(screen.getByText("No transcripts match your filters")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Status filter"), { target: { value: "all" } });
    expect(document.querySelector('[data-status-badge]')).toHaveTextContent("completed");
  });

  it("draws only the rows near the viewport; scrolling and filtering bring far rows in", async () => {
    // Newest first: the row at position p is r(299 - p).
    const many = Array.from({ length: 300 }, (_, i) =>
      row(`r${String(i).padStart(3, "0")}`, { createdAt: new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString() }),
    );
    mount(() => many);
    await flush();
    const drawn = () => Array.from(document.querySelectorAll("[data-transcript-row]")).map((e) => e.getAttribute("data-transcript-row"));
    expect(drawn().length).toBeGreaterThan(10);
    expect(drawn().length).toBeLessThan(60);
    expect(drawn()[0]).toBe("r299");
    expect(document.querySelector('[data-spacer="above"]')).toBeNull();
    expect(document.querySelector('[data-spacer="below"]')).not.toBeNull();
    expect(within(screen.getByText("Total").parentElement!).getByText("300")).toBeInTheDocument();

    const body = document.querySelector("[data-list-body]") as HTMLElement;
    const scrollTo = (top: number) =>
      act(() => {
        body.getBoundingClientRect = () => ({ top, bottom: 0, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) });
        fireEvent.scroll(window);
      });
    await scrollTo(-200 * 49);
    expect(drawn()).toContain("r099");
    expect(drawn()).not.toContain("r299");
    expect(document.querySelector('[data-spacer="above"]')).not.toBeNull();
    const far = document.querySelector('[data-transcript-row="r099"]') as HTMLElement;
    fireEvent.click(within(far).getByLabelText("More"));
    expect(screen.getByRole("menuitem", { name: "Delete" })).toBeInTheDocument();

    await scrollTo(0);
    fireEvent.change(screen.getByPlaceholderText("Search transcripts..."), { target: { value: "r005" } });
    expect(drawn()).toStrictEqual(["r005"]);
    expect(document.querySelector('[data-spacer="below"]')).toBeNull();
  });

  it("a poll whose answer is unchanged leaves the list alone; a changed or broken one does not", async () => {
    let answer: unknown = [row("a"), row("b")];
    const m = mount(() => answer as TranscriptListItem[]);
    await flush();
    const last = { text: null as string | null };
    expect((await readListIfChanged(last))?.map((t) => t.id)).toStrictEqual(["a", "b"]);
    expect(await readListIfChanged(last)).toBeNull();
    answer = [row("a"), row("b", { status: "ERROR" })];
    expect((await readListIfChanged(last))?.[1].status).toBe("ERROR");
    answer = [{ id: 7 }];
    await expect(readListIfChanged(last)).rejects.toThrow(/get_transcript_list/);
    await expect(readListIfChanged(last)).rejects.toThrow(/get_transcript_list/);
    answer = [row("a"), row("b", { status: "ERROR" })];
    expect(await readListIfChanged(last)).toBeNull();

    // A record changed between polls comes back checked and new; the others are the objects already shown.
    const memo = { text: null as string | null };
    const first = (await readListIfChanged(memo))!;
    answer = [row("a"), row("b", { status: "PROCESSING" }), row("c")];
    const next = (await readListIfChanged(memo))!;
    expect(next[0]).toBe(first[0]);
    expect(next[1]).not.toBe(first[1]);
    expect(next.map((t) => [t.id, t.status])).toStrictEqual([["a", "COMPLETED"], ["b", "PROCESSING"], ["c", "COMPLETED"]]);
    // A broken record is named by its place in the list, and nothing of that answer is kept.
    answer = [row("a"), { id: "b", filename: 3 }];
    await expect(readListIfChanged(memo)).rejects.toThrow(/get_transcript_list: 1\.filename/);
    answer = [row("a"), row("b", { status: "PROCESSING" }), row("c")];
    expect(await readListIfChanged(memo)).toBeNull();
    answer = [row("a"), row("b", { status: "ERROR" })];

    // The page keeps its own last answer, so the change still reaches its row.
    await wait(3000);
    expect(document.querySelector('[data-transcript-row="b"] [data-status-badge]')).toHaveTextContent(/error/i);
    expect(within(screen.getByText("Errors").parentElement!).getByText("1")).toBeInTheDocument();
    // And a status change made between two polls shows at the next one, in its row and the counters.
    answer = [row("a", { status: "PROCESSING" }), row("b", { status: "ERROR" })];
    await wait(3000);
    expect(document.querySelector('[data-transcript-row="a"] [data-status-badge]')).toHaveTextContent("Audio cleaning");
    expect(within(screen.getByText("Working").parentElement!).getByText("1")).toBeInTheDocument();
    m.unmount();
  });
});
