// The transcript panel on fixture words with the shared playhead, driven from browser tests
// through window.__view.
import { StrictMode, useEffect, useMemo, useState } from "react";
import { createRoot } from "react-dom/client";
import "./harness.css";
import { AudioSyncProvider, useAudioSync, type AudioSyncState } from "../../../audio/AudioSyncProvider";
import { TranscriptPanel } from "../TranscriptPanel";
import type { ParagraphText, WordJson } from "../types";
import { fixtureWords, longWords, paragraphsOf } from "./fixture";

export interface HarnessApi {
  words: () => WordJson[];
  reports: WordJson[][];
  clicks: { start: number; end: number; blockIndex?: number }[];
  paragraphs: ParagraphText[][];
  playhead: () => AudioSyncState;
  setWords: (w: WordJson[]) => void;
  /** With "?deferred", mounts the panel (so that timing leaves out making the fixture). */
  open?: () => void;
}


const params = new URLSearchParams(location.search);
const count = Number(params.get("words") ?? "0");
const initialWords = count > 0 ? longWords(count) : fixtureWords();
// Made with the fixture, before the view is opened: a page has its speaker turns when it opens the view.
const initialParagraphs = paragraphsOf(initialWords);
const api: HarnessApi = {
  words: () => [],
  reports: [],
  clicks: [],
  paragraphs: [],
  playhead: () => { throw new Error("not mounted"); },
  setWords: () => {},
};
window.__view = api;

function Host() {
  const [words, setWords] = useState<WordJson[]>(initialWords);
  const ph = useAudioSync();
  const paragraphs = useMemo(() => (words === initialWords ? initialParagraphs : paragraphsOf(words)), [words]);
  useEffect(() => { ph.registerDuration(count > 0 ? count * 0.4 : 12); }, []); // eslint-disable-line react-hooks/exhaustive-deps
  api.words = () => words;
  api.playhead = () => ph;
  api.setWords = setWords;
  return (
    <div className="mx-auto max-w-3xl p-4" data-harness-ready="true">
      <TranscriptPanel
        words={words}
        setLocalWords={setWords}
        onWordsChange={(w) => { api.reports.push(w); }}
        speakerParagraphs={paragraphs}
        setLocalParagraphs={() => {}}
        onParagraphsChange={(p) => { api.paragraphs.push(p); }}
        channelLabels={["Bench", "Counsel table"]}
        onWordClick={(_e, start, end, block) => {
          api.clicks.push({ start, end, blockIndex: block?.blockIndex });
          ph.seek(Math.max(0, start - 0.2), "text");
        }}
        hideUnifiedParagraphToolbar
      />
    </div>
  );
}

const mount = () =>
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <AudioSyncProvider>
        <Host />
      </AudioSyncProvider>
    </StrictMode>,
  );
if (params.has("deferred")) api.open = mount;
else mount();
