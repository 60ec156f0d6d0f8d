import { afterEach, describe, expect, it } from "vitest";
import {
  closeSyncSummary,
  isProofreaderPath,
  openSyncSummary,
  ProofreaderHeaderStore,
  resetProofreaderHeader,
  setProofreaderHeader,
  setSyncStatus,
  SyncStatusStore,
  SyncSummaryDialogStore,
} from "./stores";
import { blurEditableFocus, isEditableElement, isInsideEditable, isTypingContext } from "./typing";

afterEach(() => {
  resetProofreaderHeader();
  closeSyncSummary();
  document.body.innerHTML = "";
});

describe("stores", () => {
  it("a header patch keeps the other fields and reset restores the defaults", () => {
    setProofreaderHeader({ title: "Case 12", duration: "01:02" });
    setProofreaderHeader({ status: "Saved" });
    expect(ProofreaderHeaderStore.get()).toMatchObject({ title: "Case 12", duration: "01:02", uploadedAt: "Unknown", status: "Saved" });
    resetProofreaderHeader();
    expect(ProofreaderHeaderStore.get()).toMatchObject({ title: "Proofreader", duration: "--:--", uploadedAt: "Unknown", status: "Active", exportMenuLabel: "Export", exportActions: [] });
  });

  it("notifies every listener in order before the change returns, until unsubscribed", () => {
    const seen: string[] = [];
    const a = SyncStatusStore.subscribe(() => seen.push(`a:${SyncStatusStore.get().label}`));
    const b = SyncStatusStore.subscribe(() => seen.push(`b:${SyncStatusStore.get().label}`));
    setSyncStatus({ syncing: true, label: "Syncing" });
    expect(seen).toStrictEqual(["a:Syncing", "b:Syncing"]);
    a();
    setSyncStatus({ label: "x" });
    b();
    expect(seen).toStrictEqual(["a:Syncing", "b:Syncing", "b:x"]);
    expect(SyncStatusStore.get()).toStrictEqual({ syncing: true, label: "x", lastSummary: null });
    setSyncStatus({ syncing: false, label: "" });
  });

  it("the summary dialog store notifies only on real changes", () => {
    let n = 0;
    const stop = SyncSummaryDialogStore.subscribe(() => n++);
    openSyncSummary();
    openSyncSummary();
    closeSyncSummary();
    closeSyncSummary();
    stop();
    expect(n).toBe(2);
  });

  it.each([
    ["/transcripts/abc", true],
    ["/transcripts", false],
    ["/transcripts/", false],
    ["/transcripts/abc/x", false],
    ["/audio-player/abc", false],
  ])("proofreader mode of %s is %s", (path, mode) => {
    expect(isProofreaderPath(path)).toBe(mode);
  });
});

describe("typing context", () => {
  it.each([
    ['<input id="x">', true],
    ['<input id="x" type="NUMBER">', true],
    ['<input id="x" type="">', true],
    ['<input id="x" type="search">', true],
    ['<input id="x" type="checkbox">', false],
    ['<input id="x" type="range">', false],
    ['<input id="x" readonly>', false],
    ['<input id="x" disabled>', false],
    ['<textarea id="x"></textarea>', true],
    ['<textarea id="x" readonly></textarea>', false],
    ['<div contenteditable="true"><p id="x">a</p></div>', true],
    ['<div contenteditable="false"><p id="x">a</p></div>', false],
    ['<button id="x">b</button>', false],
    ['<select id="x"></select>', false],
  ])("%s editable inside: %s", (html, editable) => {
    document.body.innerHTML = html;
    const el = document.getElementById("x")!;
    expect(isInsideEditable(el)).toBe(editable);
  });

  it("looks at the focused element and at the given target", () => {
    document.body.innerHTML = '<input id="i"><button id="b">b</button>';
    const input = document.getElementById("i") as HTMLInputElement;
    const button = document.getElementById("b")!;
    expect(isTypingContext(button)).toBe(false);
    expect(isTypingContext(input)).toBe(true);
    input.focus();
    expect(isTypingContext(button)).toBe(true);
    blurEditableFocus();
    expect(document.activeElement).not.toBe(input);
    expect(isInsideEditable(null)).toBe(false);
    expect(isInsideEditable(document.createTextNode("t"))).toBe(false);
    expect(isEditableElement(button)).toBe(false);
  });
});
