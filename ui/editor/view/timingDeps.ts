// The timing, colour and format helpers the view calls, from the editor timing library; the
// channel lookups answer null rather than undefined, as the view's props carry them.
import { dominantChannelOf as dominant, singleChannelOf as single, type WordJson } from "../timing";

export {
  channelColor,
  distributeTokenTimes,
  joinWordText,
  retimeEditedText,
  seekTargetForStart,
  tokenizeText,
  whitespaceTokenSpans,
} from "../timing";
export { formatMinSec } from "../../lib/timeText";
export type { WordJson };

export const singleChannelOf = (words: readonly WordJson[]): number | null => single(words) ?? null;
export const dominantChannelOf = (words: readonly WordJson[]): number | null => dominant(words) ?? null;
