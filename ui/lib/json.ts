// Reading values of outside origin: plain objects, finite numbers, and JSON texts that may not parse.

export const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

export const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The value of a JSON text, or the fallback when the value is not a string or does not parse. */
export function parseJson<T>(text: unknown, fallback: T): unknown {
  if (typeof text !== "string") return fallback;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return fallback;
  }
}

/** The list a JSON text holds, else an empty list. */
export function jsonList(text: unknown): unknown[] {
  const v = parseJson(text, null);
  return Array.isArray(v) ? v : [];
}

/** The plain object a JSON text holds, else null. */
export function jsonObject(text: unknown): Record<string, unknown> | null {
  const v = parseJson(text, null);
  return isObject(v) ? v : null;
}
