// The editor timing library's helpers as the page calls them, on the page's word type.
import {
  formatTimecode,
  mergeTokenOrigins as mergeOrigins,
  normalizeWordTimes as normalizeTimes,
  originMatchKey as matchKey,
  type WordJson,
} from "../timing";
import { carryWordKey, displaySpeakerLabel } from "../view";
import type { PageWord } from "./types";

export { carryWordKey, displaySpeakerLabel, formatTimecode };

export const originMatchKey = (w: PageWord) => matchKey(w as WordJson);

export const mergeTokenOrigins = (lastSaved: PageWord[] | null | undefined, toSave: PageWord[]): PageWord[] =>
  mergeOrigins(lastSaved as WordJson[] | null | undefined, toSave as WordJson[]) as PageWord[];

export const normalizeTimesAgainst = (words: PageWord[], reference?: PageWord[] | null): PageWord[] =>
  normalizeTimes(words as WordJson[], reference as WordJson[] | null | undefined) as PageWord[];
