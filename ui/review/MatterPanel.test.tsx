// The matter provider against a fake native side: automatic and manual analysis, saves, and the panel.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { nullBridge } from "../api/nullBridge";
import type { TranscriptRecord } from "../api/types";
import { resetCloudSync } from "../shell/cloud";
import { setSyncStatus } from "../shell/stores";
import type { CallLlmArgs } from "../pipeline/llm";
import { MatterIntelProvider, useMatterIntel } from "./MatterIntelProvider";
import { MatterPanel, syncStatusLine, syncTimeLine } from "./MatterPanel";
import { webSearchUrl } from "./webSearch";

const longText = "The Crown calls the first witness in the matter of R v Jones before His Honour Judge Smith in Brisbane today.".repeat(2);

const base = (patch: Partial<TranscriptRecord> = {}): TranscriptRecord => ({
  id: "t1",
  filename: "",
  status: "COMPLETED",
  createdAt: "",
  fullText: longText,
  caseMetadata: null,
  ...patch,
});

const llm = (entities = '{"court":"District Court","matter":"R v Jones","names":["Ms Lee"],"locations":["Brisbane"]}') => {
  const calls: CallLlmArgs[] = [];
  const call = vi.fn(async (a: CallLlmArgs) => {
    calls.push(a);
    return { text: a.stepId === "matter-intel-summary" ? "A trial." : entities };
  });
  return { call, calls };
};

afterEach(() => {
  resetCloudSync();
  vi.useRealTimers();
});

function Probe() {
  const m = useMatterIntel();
  return (
    <div>
      <span data-testid="phase">{m.analysisPhase}</span>
      <span data-testid="error">{m.analysisError ?? ""}</span>
      <button onClick={() => void m.runAnalysis({ force: true })}>force</button>
    </div>
  );
}

describe("MatterIntelProvider", () => {
  it("fails outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useMatterIntel must be used within MatterIntelProvider");
  });

  it("analyses by itself once, fills the fields, and writes the case title with the review fields read fresh", async () => {
    const fresh = { ...base(), notesJson: '["newer note"]', checkpointsJson: "[1]", scheduledStartAt: "2024-03-15T00:00:00Z", progressPercent: 40 };
    const bridge = nullBridge({ get_transcript: () => fresh });
    const { call } = llm();
    render(
      <MatterIntelProvider transcript={base()} callLlm={call}>
        <Probe />
      </MatterIntelProvider>,
    );
    await waitFor(() => expect(screen.getByTestId("phase")).toHaveTextContent("done"));
    expect(call).toHaveBeenCalledTimes(2);
    // One read of the record, for the review fields the title is written with; none after the save.
    expect(bridge.callsOf("get_transcript")).toHaveLength(1);
    const [saved] = bridge.callsOf("update_transcript_case_metadata");
    const meta = JSON.parse(saved.caseMetadata as string);
    expect(meta).toMatchObject({ court: "District Court", matter: "R v Jones", knownSpeakers: ["Ms Lee"], locations: ["Brisbane"] });
    expect(meta.aiMatterIntel.summary).toBe("A trial.");
    expect(bridge.callsOf("update_transcript_review_metadata")).toEqual([
      {
        id: "t1",
        caseTitle: "R v Jones",
        scheduledStartAt: "2024-03-15T00:00:00Z",
        reviewerStatus: null,
        progressPercent: 40,
        notesJson: '["newer note"]',
        selectionHistoryJson: null,
        checkpointsJson: "[1]",
      },
    ]);
  });

  it("tries a failing automatic analysis once per text, and not at all for short text", async () => {
    nullBridge({ get_transcript: () => null });
    const failing = vi.fn(async () => {
      throw new Error("model down");
    });
    const { rerender } = render(
      <MatterIntelProvider transcript={base()} callLlm={failing}>
        <Probe />
      </MatterIntelProvider>,
    );
    await waitFor(() => expect(screen.getByTestId("phase")).toHaveTextContent("done"));
    // The stored analysis has no summary, and each save replaces the record: still no second run.
    rerender(
      <MatterIntelProvider transcript={{ ...base(), caseMetadata: "{}" }} callLlm={failing}>
        <Probe />
      </MatterIntelProvider>,
    );
    await act(async () => {});
    expect(failing).toHaveBeenCalledTimes(2);

    const short = vi.fn(llm().call);
    render(
      <MatterIntelProvider transcript={base({ id: "t2", fullText: "x".repeat(100) })} callLlm={short}>
        <Probe />
      </MatterIntelProvider>,
    );
    await act(async () => {});
    expect(short).not.toHaveBeenCalled();
  });

  it("refuses too little text on request without calling the model", async () => {
    nullBridge();
    const { call } = llm();
    render(
      <MatterIntelProvider transcript={base({ fullText: "short" })} callLlm={call}>
        <Probe />
      </MatterIntelProvider>,
    );
    fireEvent.click(screen.getByText("force"));
    await waitFor(() => expect(screen.getByTestId("error")).toHaveTextContent("Not enough transcript text to analyse yet."));
    expect(screen.getByTestId("phase")).toHaveTextContent("idle");
    expect(call).not.toHaveBeenCalled();
  });

  it("keeps a set case title after an analysis that found another matter", async () => {
    const bridge = nullBridge({ get_transcript: () => null });
    render(
      <MatterIntelProvider transcript={base({ caseTitle: "R v Smith" })} callLlm={llm().call}>
        <Probe />
      </MatterIntelProvider>,
    );
    await waitFor(() => expect(screen.getByTestId("phase")).toHaveTextContent("done"));
    expect(JSON.parse(bridge.callsOf("update_transcript_case_metadata")[0].caseMetadata as string).matter).toBeUndefined();
    expect(bridge.callsOf("update_transcript_review_metadata")).toEqual([]);
    // The record (with all its words) is not read back for the metadata the page has just written.
    expect(bridge.callsOf("get_transcript")).toEqual([]);
  });

  it("shows the metadata it wrote after an analysis, as stored", async () => {
    const bridge = nullBridge({ get_transcript: () => null });
    function Fields() {
      const m = useMatterIntel();
      return <span data-testid="court">{m.fields.court}</span>;
    }
    render(
      <MatterIntelProvider transcript={base({ caseTitle: "R v Smith", caseMetadata: JSON.stringify({ judge: "Smith J" }) })} callLlm={llm().call}>
        <Probe />
        <Fields />
      </MatterIntelProvider>,
    );
    await waitFor(() => expect(screen.getByTestId("phase")).toHaveTextContent("done"));
    const stored = JSON.parse(bridge.callsOf("update_transcript_case_metadata")[0].caseMetadata as string);
    expect(stored).toMatchObject({ judge: "Smith J", court: "District Court" });
    expect(screen.getByTestId("court")).toHaveTextContent("District Court");
  });
});

const analysed = (extra: Record<string, unknown> = {}) =>
  JSON.stringify({
    court: "District Court",
    aiMatterIntel: { generatedAt: "2026-01-01T00:00:00Z", sourceTextHash: "x", summary: "S", names: ["N"], courtSuggested: "District Court", judgeSuggested: "Smith J", ...extra },
  });

describe("MatterPanel", () => {
  const renderPanel = (t: TranscriptRecord) =>
    render(
      <MatterIntelProvider transcript={t} callLlm={llm().call}>
        <MatterPanel />
      </MatterIntelProvider>,
    );

  it("names an untitled transcript and disables research without any matter field", () => {
    nullBridge();
    renderPanel(base({ fullText: "" }));
    expect(screen.getByText("Untitled transcript")).toBeInTheDocument();
    expect(screen.getByText("Research search", { selector: "button" })).toBeDisabled();
  });

  it("offers a suggestion only when it differs, and saves an edited field on leaving it", async () => {
    const bridge = nullBridge();
    renderPanel(base({ fullText: "", caseMetadata: analysed() }));
    expect(screen.getAllByText("Use suggested", { exact: true })).toHaveLength(1);
    expect(screen.getByText("Suggested: Smith J")).toBeInTheDocument();
    const defence = screen.getByLabelText("Defence");
    fireEvent.change(defence, { target: { value: "  Mr Patel of counsel " } });
    fireEvent.blur(defence);
    await waitFor(() => expect(bridge.callsOf("update_transcript_case_metadata")).toHaveLength(1));
    expect(JSON.parse(bridge.callsOf("update_transcript_case_metadata")[0].caseMetadata as string).defence).toBe("Mr Patel of counsel");
  });

  it("opens the research search in a new window without opener or referrer", async () => {
    nullBridge({ get_setting: () => null });
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    renderPanel(base({ fullText: "", caseMetadata: JSON.stringify({ court: "District Court", judge: "Smith J & Co" }) }));
    fireEvent.click(screen.getByText("Research search", { selector: "button" }));
    await waitFor(() => expect(open).toHaveBeenCalled());
    expect(open).toHaveBeenCalledWith("https://www.google.com/search?q=District%20Court%20Smith%20J%20%26%20Co", "_blank", "noopener,noreferrer");
  });

  it("shows a stored analysis whose fields have other types (an older or foreign one) as far as they read", () => {
    nullBridge();
    renderPanel(base({ fullText: "", caseMetadata: analysed({ summary: { text: "S" }, names: "Judge, Crown", locations: ["Brisbane"] }) }));
    expect(screen.getByText("Suggested: Smith J")).toBeInTheDocument();
    expect(screen.getByText("No names extracted yet.")).toBeInTheDocument();
    expect(screen.getByText("Brisbane")).toBeInTheDocument();
  });

  it("shows six known speakers and an ellipsis", () => {
    nullBridge();
    renderPanel(base({ fullText: "", caseMetadata: JSON.stringify({ knownSpeakers: ["A", "B", "C", "D", "E", "F", "G"] }) }));
    expect(screen.getByText("Known speakers: A, B, C, D, E, F…")).toHaveAttribute("title", "A, B, C, D, E, F, G");
  });
});

describe("search address and sync lines", () => {
  it.each([
    ["https://search.example/anything?x=1", "a b", "https://search.example/search?q=a%20b"],
    ["javascript:alert(1)", "q", "https://www.google.com/search?q=q"],
    ["", "x&y=z", "https://www.google.com/search?q=x%26y%3Dz"],
  ])("engine %j and text %j give %s", (engine, text, url) => {
    expect(webSearchUrl(engine, text)).toBe(url);
  });

  it("reads the sync summary", () => {
    const state = (lastSummary: unknown, syncing = false) => ({ syncing, label: "", lastSummary }) as Parameters<typeof syncStatusLine>[0];
    expect(syncStatusLine(state(null, true))).toBe("Syncing…");
    expect(syncStatusLine(state(null))).toBe("No cloud sync summary yet");
    expect(syncStatusLine(state({ accepted: { transcripts: 1 }, errors: [] }))).toBe("Accepted 1 transcript");
    expect(syncStatusLine(state({ accepted: { transcripts: 3 }, errors: [] }))).toBe("Accepted 3 transcripts");
    expect(syncStatusLine(state({ accepted: { events: 2 }, errors: [], skipped: true }))).toBe("Skipped: no changes");
    expect(syncTimeLine(state({ accepted: {}, errors: [{ path: "a", message: "b" }] }))).toBe("1 sync issue(s)");
    expect(syncTimeLine(state({ accepted: {}, errors: [], at: "garbage" }))).toBe("Last sync time unknown");
    expect(syncTimeLine(state(null))).toBe("Not synced yet");
    setSyncStatus({ syncing: false });
  });
});
