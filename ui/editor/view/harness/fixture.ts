// Fixture words of the harness: three speaker turns on two channels, a generator of long ones, and
// the speaker turns a page builds of them.
import { displaySpeakerLabel } from "../speakers";
import type { SpeakerParagraph, WordJson } from "../types";

const turn = (speaker: string, channel: number, start: number, text: string, step = 0.5): WordJson[] =>
  text.split(" ").map((word, i) => ({
    word,
    start: start + i * step,
    end: start + i * step + step * 0.8,
    speaker,
    channel,
    confidence: 0.9,
    tokenOrigin: "whisperx" as const,
  }));

export function fixtureWords(): WordJson[] {
  return [
    ...turn("Judge", 0, 0, "Good morning everyone please be seated"),
    ...turn("Counsel", 1, 4, "Thank you your honour we are ready"),
    ...turn("Judge", 0, 8, "Then call your first witness"),
  ];
}

export function longWords(count: number): WordJson[] {
  const out: WordJson[] = [];
  const vocab = ["the", "witness", "said", "that", "she", "was", "at", "home", "on", "Tuesday", "evening", "and"];
  for (let i = 0; i < count; i++) {
    const turnNo = Math.floor(i / 60);
    out.push({
      word: vocab[i % vocab.length],
      start: i * 0.4,
      end: i * 0.4 + 0.3,
      speaker: turnNo % 2 ? "Counsel" : "Judge",
      channel: turnNo % 2,
      tokenOrigin: "whisperx",
    });
  }
  return out;
}

/** Speaker turns as the page builds them: a new one wherever the raw speaker text changes. */
export function paragraphsOf(words: WordJson[]): SpeakerParagraph[] {
  const out: SpeakerParagraph[] = [];
  let prev: string | null = null;
  for (const w of words) {
    const raw = (w.speaker ?? "").trim();
    if (prev === null || raw !== prev) out.push({ speaker: displaySpeakerLabel(w.speaker), words: [], start: w.start, end: w.end });
    const p = out[out.length - 1];
    p.words.push(w);
    p.end = w.end;
    prev = raw;
  }
  return out;
}
