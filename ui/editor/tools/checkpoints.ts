// Alternative wordings of a time range: their record, and what adopting one does to the words.
import type { WordJson } from "../../api/types";
import { randomBase36 } from "../../lib/ids";
import type { Checkpoint } from "../page/types";
import type { TimeRange } from "./playhead";
import { overlapsRange, sortByStart } from "./words";

export type { Checkpoint };

export type AlternativeTranscription = {
  kind: "alt-transcription";
  id: string;
  createdAt: string;
  source: "mix" | "channel";
  range: TimeRange;
  channelIndex: number | null;
  words: WordJson[];
};

export const newAlternativeId = () => `alt_${Date.now()}_${randomBase36(5)}`;

/** The words with every word overlapping the alternative's range replaced by the alternative's words. */
export function adoptAlternative(words: WordJson[], alt: AlternativeTranscription): WordJson[] {
  return sortByStart([...words.filter((w) => !overlapsRange(w, alt.range)), ...alt.words]);
}

export function alternativeToastText(alt: AlternativeTranscription): string {
  return alt.words
    .map((w) => (typeof w.word === "string" ? w.word : ""))
    .join(" ")
    .slice(0, 120);
}
