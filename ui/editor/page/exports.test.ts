import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, resetBridge } from "../../api/bridge";
import { isExportGroup } from "../../shell/stores";
import { buildExportActions, exportBaseName, exportTemplateFromSettings, formattedText, srtText, vttText, type ExportSource } from "./exports";
import type { PageWord } from "./types";
import { buildSpeakerParagraphs } from "./words";

afterEach(() => resetBridge());

describe("exportBaseName", () => {
  const two = [{ sourceFile: "a.trm" }, { sourceFile: "b.trm" }, { sourceFile: "" }];
  const local = new Date(2025, 2, 3, 9, 5).toISOString();
  it.each([
    ["Court: day 1.trm", [], null, "Court_ day 1"],
    ["", [], null, "transcript"],
    [".mp3", [], null, "transcript"],
    ['a<>|b?*"c.wav', [], null, "a_b_c"],
    ["x.tar.gz", [], null, "x.tar"],
    ["rec.trm", two, local, "rec_20250303-0905_complete"],
    ["rec.trm", two, null, "rec_complete"],
    ["rec.trm", [{ sourceFile: "a" }, { sourceFile: "a" }], local, "rec"],
  ])("%j → %j", (name, chunks, start, expected) => {
    expect(exportBaseName(name, chunks, start)).toBe(expected);
  });
});

const words: PageWord[] = [
  { word: "the", start: 0, end: 0.5, speaker: "A" },
  { word: "end", start: 0.5, end: 1, speaker: "A" },
  { word: ".", start: 1, end: 1.1, speaker: "A" },
  { word: "later", start: 6.2, end: 6.8, speaker: "A" },
  { word: "reply", start: 7, end: 7.4, speaker: "B" },
];
const labelOf = (w: PageWord) => w.speaker ?? "";

describe("subtitles and formatted text", () => {
  it("writes SubRip and WebVTT cues split by gap and speaker, with punctuation joined", () => {
    expect(srtText(words, labelOf)).toBe(
      "1\n00:00:00,000 --> 00:00:01,100\nA: the end.\n\n2\n00:00:06,200 --> 00:00:06,800\nA: later\n\n3\n00:00:07,000 --> 00:00:07,400\nB: reply\n",
    );
    expect(vttText(words.slice(0, 3), labelOf)).toBe("WEBVTT\n\n00:00:00.000 --> 00:00:01.100\nA: the end.\n");
  });

  it("renders the template from settings, with a capitalised <NEWLINE> and the default when blank", () => {
    const paras = buildSpeakerParagraphs(words, labelOf);
    expect(formattedText(paras, exportTemplateFromSettings({ exportTemplate: "{speakerName}<NEWLINE>{text}" }))).toBe("A\nthe end . later\nB\nreply");
    expect(exportTemplateFromSettings({ exportTemplate: "  ", exportBlankLineBetweenParagraphs: true })).toEqual({ template: "{speakerName}: {text}", blankLine: true });
  });
});

describe("export menu", () => {
  const source = (): ExportSource => ({
    transcriptId: "t1",
    words,
    paragraphs: buildSpeakerParagraphs(words, labelOf),
    labelOf,
    baseName: "Court_ day 1",
    template: exportTemplateFromSettings(null),
  });
  const find = (id: string) => {
    const all = buildExportActions(source).flatMap((e) => (isExportGroup(e) ? e.children : [e]));
    return all.find((a) => a.id === id)!;
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("lists the six actions in order, three of them under Subtitles", () => {
    const menu = buildExportActions(source);
    expect(menu.map((e) => e.id)).toEqual(["copy-speaker-text", "save-speaker-txt", "save-zel", "subtitles-submenu"]);
    const sub = menu[3];
    expect(isExportGroup(sub) && sub.children.map((c) => c.label)).toEqual(["Export .srt", "Export .vtt", "VLC + Word (.srt + .docx)"]);
  });

  it("saves speakers text under the base name and asks before opening it", async () => {
    const fake = installFakeBridge({ save_text_file_with_dialog: () => "/out/x.txt", open_path_in_default_app: () => null });
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    find("save-speaker-txt").onSelect();
    await settle();
    expect(fake.callsOf("save_text_file_with_dialog")[0]).toEqual({
      content: "A: the end . later\nB: reply",
      defaultFileName: "Court_ day 1_speakers.txt",
      fileExtension: "txt",
    });
    expect(confirm).toHaveBeenCalledWith("Speakers .txt saved.\n\nOpen it now?");
    expect(fake.callsOf("open_path_in_default_app")).toEqual([{ path: "/out/x.txt" }]);
  });

  it("VLC + Word: a cancelled subtitle dialog opens no document dialog; a native failure shows the fixed text", async () => {
    const fake = installFakeBridge({ save_text_file_with_dialog: () => null, save_docx_file_with_dialog: () => "/d.docx" });
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    find("export-vlc-word").onSelect();
    await settle();
    expect(fake.callsOf("save_docx_file_with_dialog")).toEqual([]);
    expect(alert).not.toHaveBeenCalled();
    fake.on("save_text_file_with_dialog", () => {
      throw new Error("Failed to save file: disk full");
    });
    find("export-vlc-word").onSelect();
    await settle();
    expect(alert).toHaveBeenCalledWith("Failed to export VLC + Word compatibility files");
  });

  it("package: cancelled does nothing, saved shows the path, a native failure the fixed text", async () => {
    let answer: unknown = null;
    installFakeBridge({
      export_transcript_to_zel_package: () => {
        if (answer instanceof Error) throw answer;
        return answer;
      },
    });
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    find("save-zel").onSelect();
    await settle();
    expect(alert).not.toHaveBeenCalled();
    answer = "/p/x.zel";
    find("save-zel").onSelect();
    await settle();
    expect(alert).toHaveBeenLastCalledWith("Saved portable .zel package:\n/p/x.zel");
    answer = new Error("Failed to create package: no space");
    find("save-zel").onSelect();
    await settle();
    expect(alert).toHaveBeenLastCalledWith("Failed to save .zel package");
  });
});
