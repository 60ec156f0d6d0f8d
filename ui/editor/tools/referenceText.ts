// Reading a reference transcript for comparison: plain text, or the text of a stored transcript JSON.
import { jsonObject } from "../../lib/json";

export function extractReferenceText(raw: string): string {
  if (raw.trim().startsWith("{")) {
    const v = jsonObject(raw);
    if (v) {
      if (typeof v.fullText === "string") return v.fullText;
      if (Array.isArray(v.words)) {
        return v.words
          .map((w) => {
            const o = (w ?? {}) as { word?: unknown; text?: unknown };
            const t = typeof o.word === "string" && o.word ? o.word : typeof o.text === "string" ? o.text : "";
            return t;
          })
          .filter(Boolean)
          .join(" ");
      }
    }
    // Not JSON after all: compared as written.
  }
  return raw;
}

/** The reference beside the audio: the audio path with its extension replaced by ".debug.txt". */
export function conventionReferencePath(audioPath: string | null | undefined): string | null {
  if (!audioPath) return null;
  const p = audioPath.replace(/^file:\/\//, "");
  const slash = Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\"));
  const dot = p.lastIndexOf(".");
  const stem = dot > slash + 1 ? p.slice(0, dot) : p;
  return stem ? `${stem}.debug.txt` : null;
}
