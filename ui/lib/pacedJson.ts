// JSON texts of long lists and strings built a slice at a time, with the page free to run between
// slices: the result is exactly what JSON.stringify gives for the same value.

/** Lets the caller's page run (input, frames, timers) between two slices. */
export type Pace = () => Promise<void>;

const LIST_SLICE = 4000;
const STRING_SLICE = 1 << 19;

/** JSON.stringify(list), a few thousand items per step. */
export async function stringifyListPaced(list: readonly unknown[], pace: Pace, slice = LIST_SLICE): Promise<string> {
  if (list.length <= slice) return JSON.stringify(list);
  const parts: string[] = [];
  for (let i = 0; i < list.length; i += slice) {
    if (i > 0) await pace();
    parts.push(JSON.stringify(list.slice(i, i + slice)).slice(1, -1));
  }
  return `[${parts.join(",")}]`;
}

const isHighSurrogate = (c: number) => c >= 0xd800 && c <= 0xdbff;

/** JSON.stringify(text), half a megabyte of characters per step; a surrogate pair is never cut. */
export async function stringifyStringPaced(text: string, pace: Pace, slice = STRING_SLICE): Promise<string> {
  const pieces: string[] = [];
  await pushStringPaced(pieces, text, pace, slice);
  return pieces.join("");
}

// The pieces of JSON.stringify(text) pushed onto `out`, a slice per step.
async function pushStringPaced(out: string[], text: string, pace: Pace, slice: number): Promise<void> {
  if (text.length <= slice) {
    out.push(JSON.stringify(text));
    return;
  }
  out.push('"');
  for (let i = 0; i < text.length; ) {
    let j = Math.min(text.length, i + slice);
    if (j < text.length && isHighSurrogate(text.charCodeAt(j - 1))) j = j - 1 > i ? j - 1 : j + 1;
    if (i > 0) await pace();
    out.push(JSON.stringify(text.slice(i, j)).slice(1, -1));
    i = j;
  }
  out.push('"');
}

/** JSON.stringify(object) of a plain object whose long string fields are escaped a slice at a time. */
export async function stringifyObjectPaced(value: Record<string, unknown>, pace: Pace, slice = STRING_SLICE): Promise<string> {
  return (await stringifyObjectPieces(value, pace, slice)).join("");
}

/**
 * The pieces whose concatenation is JSON.stringify(object), long string fields escaped a slice at a
 * time: a caller that wraps the text in more of its own joins it all once, so a long text is copied
 * into its final place once instead of once per level.
 */
export async function stringifyObjectPieces(value: Record<string, unknown>, pace: Pace, slice = STRING_SLICE): Promise<string[]> {
  const out: string[] = ["{"];
  let first = true;
  for (const key of Object.keys(value)) {
    const v = value[key];
    const long = typeof v === "string" && v.length > slice;
    const json = long ? null : JSON.stringify(v);
    // As JSON.stringify does: fields whose value has no JSON form (undefined, functions) are left out.
    if (!long && json === undefined) continue;
    out.push(`${first ? "" : ","}${JSON.stringify(key)}:`);
    first = false;
    if (long) await pushStringPaced(out, v as string, pace, slice);
    else out.push(json as string);
  }
  out.push("}");
  return out;
}
