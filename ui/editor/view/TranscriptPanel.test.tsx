// The transcript panel with its real paragraph editors and the shared playhead: what a blur commit
// shows and reports when the last key and the blur come together, the listen trail beside a
// pending edit, the active-word card, and which blocks the waveform follows.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useMemo, useRef, useState } from "react";
import { $getRoot, $isParagraphNode, $isTextNode, type LexicalEditor } from "lexical";
import { describe, expect, it, vi } from "vitest";
import { AudioSyncProvider, useAudioSync, type AudioSyncState } from "../../audio/AudioSyncProvider";
import { fixtureWords, longWords, paragraphsOf } from "./harness/fixture";
import { TranscriptPanel, visibleBlockElements } from "./TranscriptPanel";
import type { WordJson } from "./types";

interface Rig {
  handed: WordJson[][];
  saved: WordJson[][];
  playhead: () => AudioSyncState;
  /** Draws the host again with the last list it was handed. */
  redraw: () => void;
  /** With `savingHost`: the host's save of the reported words has been stored. */
  stored: () => void;
}

/**
 * The panel under a host that keeps its words; with `lazyHost` the host draws a handed list only
 * when asked, as a page does whose own update has not been drawn yet.
 */
function mount(opts: { lazyHost?: boolean; showWordTimings?: boolean; savingHost?: boolean; words?: () => WordJson[] } = {}): Rig {
  const rig: Rig = { handed: [], saved: [], playhead: () => { throw new Error("not mounted"); }, redraw: () => {}, stored: () => {} };
  function Host() {
    const [words, setWords] = useState<WordJson[]>(opts.words ?? fixtureWords);
    // As the page does: a reported list is saved, and the panel is told while the save runs.
    const [saving, setSaving] = useState(false);
    rig.stored = () => setSaving(false);
    const paragraphs = useMemo(() => paragraphsOf(words), [words]);
    const ph = useAudioSync();
    rig.playhead = () => ph;
    const pending = useRef<WordJson[] | null>(null);
    rig.redraw = () => { if (pending.current) setWords(pending.current); };
    return (
      <TranscriptPanel
        words={words}
        setLocalWords={(w) => {
          rig.handed.push(w);
          if (opts.lazyHost) pending.current = w;
          else setWords(w);
        }}
        onWordsChange={(w) => {
          rig.saved.push(w);
          if (opts.savingHost) setSaving(true);
        }}
        saving={saving}
        speakerParagraphs={paragraphs}
        setLocalParagraphs={() => {}}
        showWordTimings={opts.showWordTimings}
        hideUnifiedParagraphToolbar
      />
    );
  }
  render(
    <AudioSyncProvider>
      <Host />
    </AudioSyncProvider>,
  );
  return rig;
}

const editable = (block: number) =>
  document.querySelector<HTMLElement>(`.proofreader-segment-anchor[data-proofreader-block-index="${block}"] .lex-segment-ce`)!;
const editorOf = (el: HTMLElement) => (el as HTMLElement & { __lexicalEditor: LexicalEditor }).__lexicalEditor;
const textOf = (ed: LexicalEditor) => ed.getEditorState().read(() => $getRoot().getTextContent());
const joined = (list: WordJson[]) => list.map((w) => w.word).join(" ");

/** Types `text` at the end of a block's paragraph as the editor does for a key, one character per update. */
function typeAtEnd(ed: LexicalEditor, text: string) {
  for (const ch of text)
    ed.update(() => {
      const p = $getRoot().getFirstChild();
      const last = $isParagraphNode(p) ? p.getLastChild() : null;
      if ($isTextNode(last)) last.setTextContent(last.getTextContent() + ch);
    });
}

const flush = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });

describe("a blur commit", () => {
  it("shows exactly what it reported when the last key and the blur come in one turn", async () => {
    const rig = mount({ lazyHost: true });
    const ce = editable(0);
    const ed = editorOf(ce);
    fireEvent.focusIn(ce);
    typeAtEnd(ed, " counse");
    await flush();
    // The last key and the blur before the editor has applied the key.
    act(() => {
      typeAtEnd(ed, "l");
      fireEvent.focusOut(ce);
    });
    await flush();
    expect(rig.saved).toHaveLength(1);
    expect(joined(rig.saved[0])).toMatch(/^Good morning everyone please be seated counsel Thank/);
    // The host has not drawn the new words yet: the paragraph must still hold the reported text.
    expect(textOf(ed)).toBe("Good morning everyone please be seated counsel");
  });
});

describe("the listen trail", () => {
  it("confirms words on top of an edit the host has not drawn yet", async () => {
    const rig = mount({ lazyHost: true });
    const ph = () => rig.playhead();
    act(() => ph().play("test"));
    for (const t of [0.1, 0.2, 0.3]) act(() => ph().setTimeExternal(t, "test"));
    const ce = editable(1);
    const ed = editorOf(ce);
    fireEvent.focusIn(ce);
    typeAtEnd(ed, " today");
    fireEvent.focusOut(ce);
    await flush();
    expect(rig.handed).toHaveLength(1);
    // Playback goes on before the host draws the edit: the trail must not hand back the old text.
    for (let t = 0.4; t <= 2.05; t += 0.1) act(() => ph().setTimeExternal(Math.round(t * 100) / 100, "test"));
    const last = rig.handed.at(-1)!;
    expect(rig.handed.length).toBeGreaterThan(1);
    expect(last[0].confirmed).toBe(true);
    expect(joined(last)).toContain("we are ready today Then");
  });
});

describe("the active-word card", () => {
  it("follows the playhead beside the view while word timings are on", async () => {
    const rig = mount({ showWordTimings: true });
    act(() => rig.playhead().setTimeExternal(4.6, "test"));
    expect((await screen.findByTestId("active-word-text")).textContent).toBe("you");
    fireEvent.click(screen.getByRole("button", { name: "Next word" }));
    expect(rig.playhead().currentTime).toBe(5);
    act(() => rig.playhead().setTimeExternal(3.9, "test"));
    await waitFor(() => expect(screen.queryByTestId("active-word-hud")).toBeNull());
  });

  it("is not drawn while word timings are off", () => {
    const rig = mount();
    act(() => rig.playhead().setTimeExternal(4.6, "test"));
    expect(screen.queryByTestId("active-word-hud")).toBeNull();
  });
});

describe("the blocks the waveform follows", () => {
  // Groups above, across the top edge, inside, across the bottom edge and below the band 100..700,
  // one block each; `measured` collects the groups whose place was read.
  const spans = [[-900, 100], [-200, 150], [300, 400], [650, 1200], [700, 1500]];
  function placedGroups(measured: number[]) {
    const list = document.createElement("div");
    const groups = spans.map(([top, bottom], g) => {
      const group = document.createElement("div");
      group.getBoundingClientRect = () => {
        measured.push(g);
        return { top, bottom } as DOMRect;
      };
      group.setAttribute("data-proofreader-block-group", String(g));
      const block = document.createElement("div");
      block.setAttribute("data-proofreader-block-index", String(g));
      group.append(block);
      list.append(group);
      return group;
    });
    return { list, groups, blockOf: (g: number) => groups[g].firstElementChild };
  }

  it("are read from the groups that reach into the band of the window only", () => {
    const { list, blockOf } = placedGroups([]);
    expect(visibleBlockElements(list, 100, 700)).toEqual([1, 2, 3].map(blockOf));
  });

  it("measure only the groups the observer saw in the band, where it has reported", () => {
    const measured: number[] = [];
    const { list, groups, blockOf } = placedGroups(measured);
    // Which groups the observer holds in the band → the blocks, and the groups measured.
    const cases: [number[], number[]][] = [
      [[1, 2, 3], [1, 2, 3]],
      // A group reported at its edge is measured and left out by its place.
      [[0, 2], [2]],
      [[], []],
    ];
    for (const [near, visible] of cases) {
      measured.length = 0;
      const got = visibleBlockElements(list, 100, 700, new Set(near.map((g) => groups[g])));
      expect(got).toEqual(visible.map(blockOf));
      expect(measured).toEqual(near);
    }
  });
});

interface StubObserver {
  margin: string;
  report: (e: IntersectionObserverEntry[]) => void;
  /** The elements it watches. */
  watched: Set<Element>;
}

/** Observers that report only when the test says so; in the order the view makes them. */
function stubObservers(): StubObserver[] {
  const made: StubObserver[] = [];
  vi.stubGlobal(
    "IntersectionObserver",
    class {
      me: StubObserver;
      constructor(report: (e: IntersectionObserverEntry[]) => void, o?: IntersectionObserverInit) {
        this.me = { margin: o?.rootMargin ?? "", report, watched: new Set() };
        made.push(this.me);
      }
      observe(el: Element) { this.me.watched.add(el); }
      unobserve(el: Element) { this.me.watched.delete(el); }
      disconnect() { this.me.watched.clear(); }
    },
  );
  return made;
}

describe("blocks far from the window", () => {
  it("are skipped by the browser as a group while the group is far, and one by one within a near group", async () => {
    const made = stubObservers();
    try {
      mount();
      const group = document.querySelector<HTMLElement>('[data-proofreader-block-group="0"]')!;
      const blocks = [...group.querySelectorAll<HTMLElement>(".proofreader-segment-anchor")];
      const skipped = (el: HTMLElement) => el.style.contentVisibility === "auto";
      const at = (target: Element, top: number, isIntersecting: boolean) =>
        ({ target, isIntersecting, boundingClientRect: { top, bottom: top + 100 } }) as unknown as IntersectionObserverEntry;
      // The observers of the blocks' near and wide margins, then that of the groups.
      const [near, , groups] = made;

      await act(async () => groups.report([at(group, 9000, false)]));
      expect([skipped(group), ...blocks.map(skipped)]).toEqual([true, false, false, false]);

      await act(async () => groups.report([at(group, 0, true)]));
      expect([skipped(group), ...blocks.map(skipped)]).toEqual([false, true, true, true]);

      // Near the window: the blocks get their editors, which are never skipped.
      // One editor a step; a step may wait for a frame once a run of them has had its share.
      await act(async () => near.report(blocks.map((b, i) => at(b, i * 100, true))));
      await waitFor(() =>
        expect(blocks.map((b) => [skipped(b), !!b.querySelector(".lex-segment-ce[contenteditable]")])).toEqual([
          [false, true],
          [false, true],
          [false, true],
        ]),
      );
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("a commit while the page is still opening", () => {
  it("holds back the editors still to come until its save is stored, and commits at once", async () => {
    const made = stubObservers();
    try {
      const rig = mount({ savingHost: true });
      const group = document.querySelector<HTMLElement>('[data-proofreader-block-group="0"]')!;
      const blocks = [...group.querySelectorAll<HTMLElement>(".proofreader-segment-anchor")];
      const at = (target: Element, top: number) =>
        ({ target, isIntersecting: true, boundingClientRect: { top, bottom: top + 100 } }) as unknown as IntersectionObserverEntry;
      const [near, , groups] = made;
      const withEditor = () => blocks.map((b) => !!b.querySelector(".lex-segment-ce[contenteditable]"));
      await act(async () => groups.report([at(group, 0)]));
      // The first block has its editor with the first frame; the others wait for the observer.
      expect(withEditor()).toEqual([true, false, false]);

      const ce = editable(0);
      const ed = editorOf(ce);
      fireEvent.focusIn(ce);
      typeAtEnd(ed, " now");
      act(() => { fireEvent.focusOut(ce); });
      await flush();
      expect(rig.saved).toHaveLength(1);
      expect(joined(rig.saved[0])).toMatch(/^Good morning everyone please be seated now Thank/);

      // The observer reports the other blocks on screen while the save runs: they wait.
      await act(async () => near.report(blocks.map((b, i) => at(b, i * 100))));
      // (Built one a task, and after the first few, one a frame.)
      await act(async () => { await new Promise((r) => setTimeout(r, 400)); });
      expect(withEditor()).toEqual([true, false, false]);

      act(() => rig.stored());
      await waitFor(() => expect(withEditor()).toEqual([true, true, true]));
      // The hold has changed nothing of what was reported.
      expect(rig.saved).toHaveLength(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("the waveform's link to the transcript", () => {
  it("watches the groups drawn after it began, and keeps its observer through an edit", async () => {
    const made = stubObservers();
    try {
      // Sixty speaker turns: more than the first slice the view draws, in four groups.
      const rig = mount({ words: () => longWords(60 * 60), savingHost: true });
      const groups = () => [...document.querySelectorAll("[data-proofreader-block-group]")];
      const before = made.length;
      act(() => rig.playhead().registerDuration(3600));
      expect(made.length).toBe(before + 1);
      const link = made[made.length - 1];
      await waitFor(() => expect(groups()).toHaveLength(4), { timeout: 5000 });
      expect([...link.watched]).toEqual(groups());

      // An edit that moves a block's end: the waveform window is placed again by the same observer.
      const ce = editable(0);
      fireEvent.focusIn(ce);
      typeAtEnd(editorOf(ce), " now");
      act(() => { fireEvent.focusOut(ce); });
      await flush();
      expect(rig.saved).toHaveLength(1);
      act(() => rig.stored());
      await flush();
      expect(made[made.length - 1]).toBe(link);
      expect([...link.watched]).toEqual(groups());
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
