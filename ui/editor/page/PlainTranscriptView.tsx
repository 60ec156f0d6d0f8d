// The transcript as speaker paragraphs with clickable words and in-place text editing; stands in for
// the editor's unified view until that is merged, with the same markup hooks.
import { useState } from "react";
import type { PageWord, SpeakerParagraph } from "./types";

export interface WordClickInfo {
  shiftKey: boolean;
  start: number;
  end: number;
  block?: { firstWordStart: number };
}

export interface PlainTranscriptViewProps {
  words: PageWord[];
  speakerParagraphs: SpeakerParagraph[];
  onWordsChange: (words: PageWord[]) => void;
  onWordClick: (info: WordClickInfo) => void;
  activeTime: number;
}

/** New text over a paragraph's words: same token count keeps every time, otherwise the span is shared by length. */
export function replaceParagraphText(old: PageWord[], text: string): PageWord[] {
  const tokens = text.replace(/\s+/g, " ").trim().split(" ").filter(Boolean);
  if (tokens.length === 0) return [];
  if (tokens.length === old.length) return old.map((w, i) => (w.word === tokens[i] ? w : { ...w, word: tokens[i] }));
  const template = old[0] ?? { word: "", start: 0, end: 0.35 };
  const s = template.start;
  const e = old.length ? old[old.length - 1].end : s + 0.35;
  const span = Math.max(0.05, e - s);
  const total = tokens.reduce((n, t) => n + t.length, 0);
  let t = s;
  return tokens.map((token, i) => {
    const { tokenOrigin: _drop, ...rest } = template;
    void _drop;
    const d = Math.max(0.05, (span * token.length) / total);
    const w: PageWord = { ...rest, word: token, start: t, end: i === tokens.length - 1 ? e : t + d };
    t = w.end;
    return w;
  });
}

function ParagraphBlock({
  index,
  paragraph,
  onCommit,
  onWordClick,
  activeTime,
}: {
  index: number;
  paragraph: SpeakerParagraph;
  onCommit: (text: string) => void;
  onWordClick: PlainTranscriptViewProps["onWordClick"];
  activeTime: number;
}) {
  const [editing, setEditing] = useState(false);
  const text = paragraph.words.map((w) => w.word).join(" ");
  return (
    <div
      className="mb-3 rounded border p-3"
      data-proofreader-block-index={index}
      data-row-start={paragraph.start}
      data-row-end={paragraph.end}
    >
      <div className="mb-1 flex items-center gap-2 text-xs font-semibold uppercase text-muted-foreground">
        <span data-testid="paragraph-speaker">{paragraph.speaker}</span>
        <button type="button" className="ml-auto underline" onClick={() => setEditing(true)}>
          Edit
        </button>
      </div>
      {editing ? (
        <textarea
          className="w-full rounded border p-2 text-sm"
          defaultValue={text}
          autoFocus
          data-proofreader-plain-transcript="true"
          onBlur={(e) => {
            setEditing(false);
            if (e.currentTarget.value !== text) onCommit(e.currentTarget.value);
          }}
        />
      ) : (
        <p className="text-sm leading-7" data-proofreader-plain-transcript="true">
          {paragraph.words.map((w, i) => (
            <span
              key={i}
              data-word-start={w.start}
              data-proofreader-active-word={activeTime >= w.start && activeTime < w.end ? "true" : undefined}
              className={`cursor-pointer rounded px-0.5 ${w.confirmed ? "bg-emerald-100" : ""}`}
              onClick={(e) =>
                onWordClick({
                  shiftKey: e.shiftKey,
                  start: w.start,
                  end: w.end,
                  block: { firstWordStart: paragraph.words[0].start },
                })
              }
            >
              {w.word}{" "}
            </span>
          ))}
        </p>
      )}
    </div>
  );
}

export function PlainTranscriptView(props: PlainTranscriptViewProps) {
  const { words, speakerParagraphs, onWordsChange } = props;
  const commit = (p: SpeakerParagraph, text: string) => {
    const first = words.indexOf(p.words[0]);
    if (first < 0) return;
    const next = [...words.slice(0, first), ...replaceParagraphText(p.words, text), ...words.slice(first + p.words.length)];
    onWordsChange(next);
  };
  return (
    <div data-proofreader-unified-transcript="true">
      {speakerParagraphs.map((p, i) => (
        <ParagraphBlock
          key={`${i}:${p.start}`}
          index={i}
          paragraph={p}
          onCommit={(t) => commit(p, t)}
          onWordClick={props.onWordClick}
          activeTime={props.activeTime}
        />
      ))}
    </div>
  );
}
