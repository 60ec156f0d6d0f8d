// The editor timing library's helpers as the page calls them, on the page's word type.
import {
  mapWordsSteps as mapSteps,
  mergeTokenOrigins as mergeOrigins,
  mergeTokenOriginsSteps as mergeOriginsSteps,
  normalizeWordTimes as normalizeTimes,
  normalizeWordTimesSteps as normalizeTimesSteps,
  originMatchKey as matchKey,
} from "../timing";
import type { Steps } from "../../lib/steps";
import { formatTimecode } from "../../lib/timeText";
import { carryWordKey, displaySpeakerLabel, knownChangedRun, noteChangedRun, type ChangedRun } from "../view";
import type { PageWord } from "./types";

export { carryWordKey, displaySpeakerLabel, formatTimecode, knownChangedRun, noteChangedRun, type ChangedRun };

export const mapWordsSteps = <T>(words: readonly PageWord[], each: (w: PageWord, i: number) => T): Steps<T[]> => mapSteps(words, each);

export const originMatchKey = (w: PageWord) => matchKey(w);

export const mergeTokenOrigins = (lastSaved: PageWord[] | null | undefined, toSave: PageWord[]): PageWord[] =>
  mergeOrigins(lastSaved, toSave);

export const mergeTokenOriginsSteps = (lastSaved: PageWord[] | null | undefined, toSave: PageWord[]): Steps<PageWord[]> =>
  mergeOriginsSteps(lastSaved, toSave);

export const normalizeTimesAgainst = (words: PageWord[], reference?: PageWord[] | null): PageWord[] =>
  normalizeTimes(words, reference);

export const normalizeTimesAgainstSteps = (words: PageWord[], reference?: PageWord[] | null): Steps<PageWord[]> =>
  normalizeTimesSteps(words, reference);
