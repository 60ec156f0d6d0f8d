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
  if (text.length <= slice) return JSON.stringify(text);
  const parts: string[] = [];
  for (let i = 0; i < text.length; ) {
    let j = Math.min(text.length, i + slice);
    if (j < text.length && isHighSurrogate(text.charCodeAt(j - 1))) j = j - 1 > i ? j - 1 : j + 1;
    if (i > 0) await pace();
    parts.push(JSON.stringify(text.slice(i, j)).slice(1, -1));
    i = j;
  }
  return `"${parts.join("")}"`;
}

/** JSON.stringify(object) of a plain object whose long string fields are escaped a slice at a time. */
export async function stringifyObjectPaced(value: Record<string, unknown>, pace: Pace, slice = STRING_SLICE): Promise<string> {
  const parts: string[] = [];
  for (const key of Object.keys(value)) {
    const v = value[key];
    const json = typeof v === "string" && v.length > slice ? await stringifyStringPaced(v, pace, slice) : JSON.stringify(v);
    // As JSON.stringify does: fields whose value has no JSON form (undefined, functions) are left out.
    if (json !== undefined) parts.push(`${JSON.stringify(key)}:${json}`);
  }
  return `{${parts.join(",")}}`;
}
