// Short random identifiers for records the page creates itself (not secrets).

/** `n` random characters from 0-9 and a-z. */
export function randomBase36(n: number): string {
  let s = "";
  while (s.length < n) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}
