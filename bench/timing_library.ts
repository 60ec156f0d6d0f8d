// Word-time work of a save and of a keystroke on long transcripts, beside a JSON round-trip of the same list.
import { mergeTokenOrigins, normalizeWordTimes, retimeEditedText, type WordJson } from "../ui/editor/timing/index";

const runs = Number(process.argv[2] ?? 7);
const sizes = (process.argv.slice(3).map(Number).filter((n) => n > 0) as number[]).length
  ? process.argv.slice(3).map(Number)
  : [30_000, 100_000];

function transcript(n: number): WordJson[] {
  const out: WordJson[] = [];
  let t = 0;
  for (let i = 0; i < n; i++) {
    const d = 0.08 + ((i * 7919) % 23) / 50;
    out.push({ word: `word${i % 211}`, start: t, end: t + d, speaker: `S${(i >> 6) % 3}`, confidence: 0.9, tokenOrigin: "whisperx" });
    t += d + 0.03;
  }
  return out;
}

function time(fn: () => void): number {
  const t0 = performance.now();
  fn();
  return performance.now() - t0;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

for (const n of sizes) {
  const saved = transcript(n);
  const mid = n >> 1;
  const block = saved.slice(mid, mid + 40);
  const edited = retimeEditedText(block.map((w) => w.word).join(" ") + " inserted", block);
  const working = [...saved.slice(0, mid), ...edited, ...saved.slice(mid + 40)];
  const save: number[] = [];
  const reference: number[] = [];
  // One unmeasured round so that both sides run compiled code.
  JSON.parse(JSON.stringify(working));
  mergeTokenOrigins(saved, normalizeWordTimes(working, saved));
  for (let r = 0; r < runs; r++) {
    reference.push(time(() => JSON.parse(JSON.stringify(working))));
    save.push(time(() => mergeTokenOrigins(saved, normalizeWordTimes(working, saved))));
  }
  const ratio = median(save) / median(reference);
  console.log(
    `save of ${n} words (normalise + origins): median ${median(save).toFixed(1)} ms; JSON round-trip ${median(reference).toFixed(1)} ms; ratio ${ratio.toFixed(2)}`,
  );
}

// One keystroke: the provisional and the committed retiming of a 60-word paragraph.
const paragraph = transcript(60);
let text = paragraph.map((w) => w.word).join(" ");
const keys: number[] = [];
for (let i = 0; i < 400; i++) {
  text += i % 6 === 5 ? " " : "x";
  keys.push(time(() => retimeEditedText(text, paragraph, { polish: false })));
}
const commit: number[] = [];
for (let i = 0; i < 50; i++) commit.push(time(() => retimeEditedText(text, paragraph)));
console.log(`keystroke retiming (60 words): p95 ${p95(keys).toFixed(3)} ms; commit p95 ${p95(commit).toFixed(3)} ms`);
