import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { PREF_KEYS, readPreferences, setPreference, PreferencesStore, type PrefName } from "./preferences";
import { conventionReferencePath, extractReferenceText } from "./referenceText";
import { drawerForAdmin, toggleDebugDrawer, ToolsDrawer, useReferenceComparison, visibleTabs } from "./ToolsDrawer";

vi.mock("../../api/files", () => ({
  readTextFile: vi.fn(),
  selectFiles: vi.fn(async () => ["/picked/ref.txt"]),
}));
import { readTextFile } from "../../api/files";

describe("preferences", () => {
  beforeEach(() => localStorage.clear());

  it("defaults: listen trail and waveform link on, the rest off; a stored true counts only for the first two", () => {
    expect(readPreferences()).toEqual({ listenTrail: true, linkWaveform: true, wordTimings: false, smartChannels: false, doubleSpace: false });
    for (const k of Object.values(PREF_KEYS)) localStorage.setItem(k, "true");
    expect(readPreferences()).toEqual({ listenTrail: true, linkWaveform: true, wordTimings: false, smartChannels: false, doubleSpace: false });
    localStorage.setItem(PREF_KEYS.listenTrail, "0");
    localStorage.setItem(PREF_KEYS.wordTimings, "1");
    expect(readPreferences()).toMatchObject({ listenTrail: false, wordTimings: true });
  });

  it("writes every change as 1 or 0, and keeps the value in force when storage refuses", () => {
    setPreference("smartChannels", true);
    expect(localStorage.getItem(PREF_KEYS.smartChannels)).toBe("1");
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    setPreference("smartChannels" as PrefName, false);
    expect(PreferencesStore.get().smartChannels).toBe(false);
    spy.mockRestore();
  });
});

describe("drawer", () => {
  it("shows the admin tabs only to administrators and falls back to Session when admin mode goes off", () => {
    expect(visibleTabs(false).map((t) => t.label)).toEqual(["Session", "Audio", "TRM", "Structure", "Text cleanup", "Telemetry"]);
    expect(visibleTabs(true)).toHaveLength(8);
    expect(drawerForAdmin({ open: true, tab: "debug" }, false)).toEqual({ open: true, tab: "session" });
    expect(drawerForAdmin({ open: true, tab: "debug" }, true)).toBeNull();
    expect(toggleDebugDrawer({ open: false, tab: "session" })).toEqual({ open: true, tab: "debug" });
    expect(toggleDebugDrawer({ open: true, tab: "debug" })).toEqual({ open: false, tab: "debug" });
  });

  it("closes from its backdrop and its Close button, and selects tabs", () => {
    const onClose = vi.fn();
    const onTab = vi.fn();
    render(
      <ToolsDrawer open tab="session" admin={false} filename="day1.trm" onTab={onTab} onClose={onClose}>
        content
      </ToolsDrawer>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Close tools panel" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    fireEvent.click(screen.getByRole("tab", { name: "Structure" }));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(onTab).toHaveBeenCalledWith("structure");
    expect(screen.getByRole("complementary", { name: "Proofreader tools" })).toHaveTextContent("day1.trm");
  });
});

describe("reference comparison", () => {
  it.each([
    ['{"fullText": "a b"}', "a b"],
    ['{"words": [{"word": "a"}, {"text": "b"}, {"word": ""}]}', "a b"],
    ["{not json", "{not json"],
    ["plain text", "plain text"],
  ])("reads %j as %j", (raw, expected) => expect(extractReferenceText(raw)).toBe(expected));

  it("finds the file beside the audio", () => {
    expect(conventionReferencePath("/rec/day1.trm")).toBe("/rec/day1.debug.txt");
    expect(conventionReferencePath("file:///rec/a.b/day")).toBe("/rec/a.b/day.debug.txt");
    expect(conventionReferencePath("")).toBeNull();
  });

  it("loads the reference automatically once per path per drawer opening, and again on demand", async () => {
    const read = vi.mocked(readTextFile);
    read.mockReset();
    read.mockRejectedValue(new Error("No such file"));
    const { result, rerender } = renderHook(({ open }) => useReferenceComparison("/rec/day1.trm", open, true), { initialProps: { open: true } });
    await waitFor(() => expect(result.current.error).toBe("No such file"));
    expect(read).toHaveBeenCalledTimes(1);
    expect(read).toHaveBeenCalledWith("/rec/day1.debug.txt");
    await act(async () => result.current.load(result.current.conventionPath));
    expect(read).toHaveBeenCalledTimes(2);
    // The error is cleared while loading; the automatic load must not run again meanwhile.
    expect(read).toHaveBeenCalledTimes(2);
    rerender({ open: false });
    read.mockResolvedValue('{"fullText": "a b"}');
    rerender({ open: true });
    await act(async () => result.current.load(result.current.conventionPath));
    await waitFor(() => expect(result.current.content).toBe("a b"));
    expect(result.current.path).toBe("/rec/day1.debug.txt");
  });
});
