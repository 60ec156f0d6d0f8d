// Fixture words of the harness: three speaker turns on two channels, and a generator of long ones.
import type { WordJson } from "../types";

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
