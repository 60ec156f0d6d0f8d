// Records shared by the transcript view, its paragraph editors and the transcript panel.
import type { WordJson } from "./timingDeps";

export type { WordJson };

/** The shared time selection, in seconds. */
export interface TimeSelection {
  start: number;
  end: number;
}

/** One speaker turn as the page builds it from the words. */
export interface SpeakerParagraph {
  speaker: string;
  words: WordJson[];
  start: number;
  end: number;
}

/** A paragraph handed back after a split or merge by time: its words are given as text. */
export interface ParagraphText {
  speaker: string;
  start: number;
  end: number;
  text: string;
}

/** One drawn block of the view: a display paragraph reduced to the words of channels that are on. */
export interface EditorBlock {
  speaker: string;
  visibleWords: WordJson[];
  rowStart: number;
  rowEnd: number;
  paragraphStartSec: number;
  refKey: string;
}

export type RenameScope = "segment" | "allChannel";

export interface SpeakerRename {
  newLabel: string;
  scope: RenameScope;
}

export interface SpeakerRenameRequest extends SpeakerRename {
  channelIndex: number | null;
  originalLabel: string;
  globalWordIndices: number[];
}

export interface EnterSplitPayload {
  bodyText: string;
  caretCharOffset: number;
}

/** Where a word click came from in a paragraph. */
export interface WordClickBlockInfo {
  blockFirstWordStart: number;
  blockIndex: number;
}

export type WordClickHandler = (
  event: MouseEvent,
  start: number,
  end: number,
  block?: WordClickBlockInfo,
) => void;

export type PlayOrigin = string;
