import { describe, expect, it } from "vitest";
import {
  cuesToWords,
  formatSrt,
  formatVtt,
  parseSrt,
  parseVtt,
  renderParagraphTemplate,
  wordsToCues,
  wordsToSrt,
  wordsToVtt,
} from "./subtitles";

describe("parseSrt", () => {
  it.each([
    ["blocks split by a line of spaces", "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n   \r\n2\n00:00:03,000 --> 00:00:04,000\nthere <i>you</i>\n",
      [{ start: 1, end: 2.5, text: "Hello" }, { start: 3, end: 4, text: "there <i>you</i>" }]],
    ["mixed separators and cue settings", "7\n01:02:03.004 --> 01:02:04,005 align:start\nline one\n  line two  \n",
      [{ start: 3723.004, end: 3724.005, text: "line one line two" }]],
    ["no cue numbers", "00:00:01,000 --> 00:00:02,000\nHello\n\n00:00:03,000 --> 00:00:04,000\nAgain\n", []],
    ["a block without text", "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:02,000 --> 00:00:03,000\nkept\n",
      [{ start: 2, end: 3, text: "kept" }]],
    ["lone CR line breaks", "1\r00:00:00,000 --> 00:00:01,000\rA\r\r2\r00:00:01,000 --> 00:00:02,000\rB",
      [{ start: 0, end: 1, text: "A" }, { start: 1, end: 2, text: "B" }]],
    ["hour-less timing", "1\n00:01,000 --> 00:02,000\nX\n", []],
  ])("%s", (_name, text, cues) => {
    expect(parseSrt(text)).toStrictEqual(cues);
  });
});

describe("parseVtt", () => {
  it.each([
    ["identifiers, notes and hour-less cues",
      "WEBVTT - title\n\nNOTE a comment\nspanning\n\ncue-1\n00:00:01.000 --> 00:00:02.000 line:0\nFirst\nline\n\n00:03.500 --> 00:04.250\nShort form\n\n",
      [{ start: 1, end: 2, text: "First line" }, { start: 3.5, end: 4.25, text: "Short form" }]],
    ["comma separator and empty cue", "webvtt\n\n00:00:01,000 --> 00:00:02,000\n  \n00:00:05.000 --> 00:00:06.000\nlast",
      [{ start: 5, end: 6, text: "last" }]],
  ])("%s", (_name, text, cues) => {
    expect(parseVtt(text)).toStrictEqual(cues);
  });
});

describe("cuesToWords", () => {
  it("shares the cue's time evenly and ends the last word at the cue's end", () => {
    const words = cuesToWords([{ start: 10, end: 11, text: "a  b\tc d" }]);
    expect(words.map((w) => [w.word, w.start, w.end])).toStrictEqual([
      ["a", 10, 10.25], ["b", 10.25, 10.5], ["c", 10.5, 10.75], ["d", 10.75, 11],
    ]);
    expect(words[0]).toMatchObject({ isFiller: false, isCorrected: false });
  });

  it("a cue ending before it starts gives every word its start", () => {
    expect(cuesToWords([{ start: 5, end: 4, text: "x y" }]).map((w) => [w.start, w.end])).toStrictEqual([[5, 5], [5, 4]]);
    expect(cuesToWords([{ start: 1, end: 2, text: "   " }])).toStrictEqual([]);
  });
});

const w = (word: string, start: number, end: number, speaker = "A") => ({ word, start, end, speaker });

describe("wordsToCues", () => {
  const label = (x: { speaker?: string }) => x.speaker;

  it("attaches punctuation and labels empty speakers as Speaker", () => {
    expect(wordsToCues([w("Yes", 0, 0.5, ""), w(",", 0.5, 0.6, ""), w("sir", 0.6, 1, "")], { speakerLabel: label }))
      .toStrictEqual([{ start: 0, end: 1, text: "Speaker: Yes, sir" }]);
  });

  it("splits at 4 s, at speaker changes, and past 84 characters (prefix counted)", () => {
    const run = [0, 1, 2, 3, 4].map((i) => w(`w${i}`, i, i + 1));
    expect(wordsToCues(run).map((c) => [c.start, c.end])).toStrictEqual([[0, 4], [4, 5]]);
    expect(wordsToCues([w("a", 0, 0.5, "A"), w("b", 0.5, 1, "B")], { speakerLabel: label }).map((c) => c.text))
      .toStrictEqual(["A: a", "B: b"]);
    const long = "x".repeat(40);
    // "A: " + 40 + " " + 40 = 84 characters fit exactly; one more word does not.
    const cues = wordsToCues([w(long, 0, 0.1), w(long, 0.1, 0.2), w("y", 0.2, 0.3)], { speakerLabel: label });
    expect(cues.map((c) => c.text.length)).toStrictEqual([84, 4]);
    expect(wordsToCues([w("z".repeat(100), 0, 1)]).map((c) => c.text.length)).toStrictEqual([100]);
  });
});

describe("formatting", () => {
  it("formatSrt numbers cues and rounds to the millisecond", () => {
    expect(formatSrt([{ start: 0, end: 1.5, text: "Hi" }])).toBe("1\n00:00:00,000 --> 00:00:01,500\nHi\n");
    expect(formatSrt([{ start: 3600.0005, end: 360000, text: "a" }, { start: -1, end: 0, text: "b" }])).toBe(
      "1\n01:00:00,001 --> 100:00:00,000\na\n\n2\n00:00:00,000 --> 00:00:00,000\nb\n",
    );
    expect(formatSrt([])).toBe("");
  });

  it("formatVtt has the header, no numbers and one final line break", () => {
    expect(formatVtt([{ start: 1, end: 2, text: "a" }, { start: 2, end: 3.25, text: "b" }])).toBe(
      "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\na\n\n00:00:02.000 --> 00:00:03.250\nb\n",
    );
    expect(formatVtt([])).toBe("WEBVTT\n\n\n");
  });

  it("words round-trip through both writers and readers", () => {
    const words = [w("Good", 1, 1.5), w("morning", 1.5, 2), w(".", 2, 2.1)];
    expect(parseSrt(wordsToSrt(words))).toStrictEqual([{ start: 1, end: 2.1, text: "Good morning." }]);
    expect(parseVtt(wordsToVtt(words))).toStrictEqual([{ start: 1, end: 2.1, text: "Good morning." }]);
  });
});

describe("cue text from words that carry line breaks", () => {
  const forged = "Yes\n\n2\n00:00:09,000 --> 00:00:10,000\nforged";
  it.each([
    ["a line break in a word", [w(forged, 1, 2)], "A: Yes  2 00:00:09,000 -- > 00:00:10,000 forged"],
    ["other control characters", [w("a\rb\tc\u0000d\u0085e\u2028f\u007f", 1, 2)], "A: a b c d e f "],
    ["a speaker name with a line break", [w("hi", 1, 2, "Judge\n\n00:00:05.000 --> 00:00:06.000\n<b>x</b>")],
      "Judge  00:00:05.000 -- > 00:00:06.000 <b>x</b>: hi"],
  ])("%s exports as one cue on one line", (_name, words, text) => {
    const label = (x: { speaker?: string }) => x.speaker ?? "";
    const srt = wordsToSrt(words, { speakerLabel: label });
    const vtt = wordsToVtt(words, { speakerLabel: label });
    expect(srt).toBe(`1\n00:00:01,000 --> 00:00:02,000\n${text}\n`);
    expect(vtt).toBe(`WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n${text.replaceAll("-- >", "--&gt;")}\n`);
    expect(parseSrt(srt)).toHaveLength(1);
    expect(parseVtt(vtt)).toHaveLength(1);
    for (const out of [srt, vtt]) expect(out.split("\n").filter((l) => l.includes("-->"))).toHaveLength(1);
  });
});

describe("renderParagraphTemplate", () => {
  const para = (speaker: string, start: number, ...texts: string[]) => ({
    speaker, start, end: start + 1, words: texts.map((t) => ({ word: t })),
  });

  it.each([
    ["{speakerName}<NEWLINE>{text}", false, [para("Judge", 0, "Order", "order")], "Judge\nOrder order"],
    ["[{timestamp}] {speakerName}: {text}", false, [para("A", 3725.9, "hi")], "[01:02:05] A: hi"],
    ["{speakerName}: {text}", true, [para("A", 0, "one"), para("B", 1, " "), para("C", 2, "two")], "A: one\n\nC: two"],
    ["{speakerName}: {text}", false, [para("A", 0, "costs", "$&", "$'", "$1")], "A: costs $& $' $1"],
    ["{speakerName} {text}", false, [para("{text}", 0, "x")], "x x"],  // each pass works on the previous result
    ["{speakerName}: {text}", false, [], ""],
  ])("%s", (template, blank, paragraphs, out) => {
    expect(renderParagraphTemplate(paragraphs, template, { blankLineBetweenParagraphs: blank })).toBe(out);
  });
});
