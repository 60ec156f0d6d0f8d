// The editor timing library's helpers as the page calls them, on the page's word type.
import {
  mergeTokenOrigins as mergeOrigins,
  mergeTokenOriginsSteps as mergeOriginsSteps,
  normalizeWordTimes as normalizeTimes,
  normalizeWordTimesSteps as normalizeTimesSteps,
  originMatchKey as matchKey,
  type WordJson,
} from "../timing";
import type { Steps } from "../../lib/steps";
import { formatTimecode } from "../../lib/timeText";
import { carryWordKey, displaySpeakerLabel } from "../view";
import type { PageWord } from "./types";

export { carryWordKey, displaySpeakerLabel, formatTimecode };

export const originMatchKey = (w: PageWord) => matchKey(w as WordJson);

export const mergeTokenOrigins = (lastSaved: PageWord[] | null | undefined, toSave: PageWord[]): PageWord[] =>
  mergeOrigins(lastSaved as WordJson[] | null | undefined, toSave as WordJson[]) as PageWord[];

export const mergeTokenOriginsSteps = (lastSaved: PageWord[] | null | undefined, toSave: PageWord[]): Steps<PageWord[]> =>
  mergeOriginsSteps(lastSaved as WordJson[] | null | undefined, toSave as WordJson[]) as Steps<PageWord[]>;

export const normalizeTimesAgainst = (words: PageWord[], reference?: PageWord[] | null): PageWord[] =>
  normalizeTimes(words as WordJson[], reference as WordJson[] | null | undefined) as PageWord[];

export const normalizeTimesAgainstSteps = (words: PageWord[], reference?: PageWord[] | null): Steps<PageWord[]> =>
  normalizeTimesSteps(words as WordJson[], reference as WordJson[] | null | undefined) as Steps<PageWord[]>;
