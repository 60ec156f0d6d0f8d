// Where the view's blocks go before the browser has laid them out: their groups, the keys their
// editors are budgeted under, and the height a block is given until it is drawn.
import { wordKeyOf } from "./blocks";
import type { WordJson } from "./timingDeps";
import type { EditorBlock } from "./types";

/** Blocks are watched for the wide margin of the window in groups of this many (see EditorBudget). */
export const GROUP_SIZE = 16;
export const groupOf = (i: number) => String(Math.floor(i / GROUP_SIZE));

/** Survives retiming and moves of the block: the identity of its first shown word. */
export const blockLazyKey = (b: EditorBlock) => (b.visibleWords.length ? wordKeyOf(b.visibleWords[0]) : b.refKey);

const LINE_PX = 28;
const CHAR_PX = 8;
const HEADER_PX = 34;

const textLengths = new WeakMap<readonly WordJson[], number>();

/** The height a block without its editor is given until the browser has laid it out once. */
export function estimatedHeight(words: readonly WordJson[], width: number): number {
  let chars = textLengths.get(words);
  if (chars === undefined) {
    chars = 0;
    for (const w of words) chars += w.word.length + 1;
    textLengths.set(words, chars);
  }
  const lines = Math.max(1, Math.ceil((chars * CHAR_PX) / Math.max(200, width || 640)));
  return HEADER_PX + lines * LINE_PX;
}
