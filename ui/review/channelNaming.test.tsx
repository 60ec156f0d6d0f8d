// When the channel naming gate asks, the gate's own behaviour, and the dominant speaker per channel.
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { WordJson } from "../api/types";
import { ChannelNamingGate } from "./ChannelNamingGate";
import { configuredLabels, dominantSpeakerByChannel, mergeChannelLabels, needsChannelNaming } from "../editor/timing/channelNaming";

const ch = (...labels: string[]) => labels.map((label, index) => ({ index, label }));

describe("needsChannelNaming", () => {
  it.each([
    [ch("Channel 1", "CH2", "Mic 3"), true],
    [ch("ch.2", "Track 3", "speaker 4", " ch 5 "), true],
    [ch("Channel 1", "Judge", "Mic 3"), false],
    [ch("Channel one"), false],
    [[], false],
  ])("%j → %s", (list, wanted) => {
    expect(needsChannelNaming(list)).toBe(wanted);
  });
});

describe("dominantSpeakerByChannel", () => {
  const run = (channel: number, speaker: string, seconds: number, at = 0): WordJson => ({ word: "w", start: at, end: at + seconds, speaker, channel });

  it.each([
    ["3.9 s is too little", [run(0, "Judge", 3.9)], [null]],
    ["half is too little", [run(0, "Judge", 10), run(0, "Crown", 10)], [null]],
    ["12 of 20 s suffices", [run(0, "Judge", 12), run(0, "Crown", 8)], ["Judge"]],
    ["generic speakers do not count", [run(0, "SPEAKER_01", 30), run(1, "unknown speaker", 30), run(1, "\u200BWitness ", 5)], [null, "Witness"]],
    ["channels without words stay empty", [run(2, "Crown", 5)], [null, null, "Crown"]],
    ["no channel, no entry", [{ word: "w", start: 0, end: 9, speaker: "Judge" }], []],
  ])("%s", (_name, words, wanted) => {
    expect(dominantSpeakerByChannel(words as WordJson[])).toEqual(wanted);
  });

  it("merges configured labels over suggestions, an untouched default name counting as none", () => {
    const configured = configuredLabels(ch("Channel 1", "Prosecutor", " ", "Channel 9"));
    expect(mergeChannelLabels(configured, ["Judge", "Crown", "Witness"])).toEqual(["Judge", "Prosecutor", "Witness", "Channel 9"]);
  });
});

describe("ChannelNamingGate", () => {
  it("continues only when every channel has a name, and hands the trimmed names over", () => {
    const onApply = vi.fn();
    const onSkip = vi.fn();
    render(<ChannelNamingGate open channels={ch("Channel 1", "Channel 2")} onApply={onApply} onSkip={onSkip} />);
    const [a, b] = screen.getAllByRole("textbox");
    expect(b).toHaveAttribute("placeholder", "e.g. Prosecutor, Witness 2");
    fireEvent.change(a, { target: { value: "  " } });
    expect(screen.getByText("Continue proofreading", { selector: "button" })).toBeDisabled();
    fireEvent.change(a, { target: { value: " Judge " } });
    fireEvent.change(b, { target: { value: "Crown" } });
    fireEvent.click(screen.getByText("Continue proofreading", { selector: "button" }));
    expect(onApply).toHaveBeenCalledWith(ch("Judge", "Crown"));
    fireEvent.click(screen.getByText("Skip for now", { selector: "button" }));
    expect(onSkip).toHaveBeenCalled();
  });

  it("renders nothing when closed or without channels", () => {
    const { container, rerender } = render(<ChannelNamingGate open={false} channels={ch("Channel 1")} onApply={() => {}} onSkip={() => {}} />);
    expect(container).toBeEmptyDOMElement();
    rerender(<ChannelNamingGate open channels={[]} onApply={() => {}} onSkip={() => {}} />);
    expect(container).toBeEmptyDOMElement();
  });
});
