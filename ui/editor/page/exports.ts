// The proofreader's export menu: file base names, formatted text, subtitles, Word documents, packages.
import { BridgeError } from "../../api/bridge";
import { saveDocxFileWithDialog, saveTextFileWithDialog } from "../../api/files";
import { exportTranscriptToZelPackage } from "../../api/packages";
import { copyTextToClipboard } from "../../lib/clipboard";
import { pad, parseStartDateMs } from "../../lib/timeText";
import { renderParagraphTemplate, wordsToSrt, wordsToVtt, type SubtitleWord } from "../../lib/subtitles";
import type { ExportEntry } from "../../shell/stores";
import { DEFAULT_TEMPLATE, LOG_TAG, VLC_TIP, ZEL_PACKAGE_LABEL } from "./texts";
import type { AudioChunkRecord, PageWord, SpeakerParagraph } from "./types";

export interface ExportTemplate {
  template: string;
  blankLine: boolean;
}

export function exportTemplateFromSettings(settings: unknown): ExportTemplate {
  const s = (settings && typeof settings === "object" ? settings : {}) as Record<string, unknown>;
  const t = typeof s.exportTemplate === "string" ? s.exportTemplate.trim() : "";
  return { template: t || DEFAULT_TEMPLATE, blankLine: s.exportBlankLineBetweenParagraphs === true };
}

// eslint-disable-next-line no-control-regex
const UNSAFE_RUN = /[<>:"/\\|?*\u0000-\u001F]+/g;

export function exportBaseName(
  filename: string | null | undefined,
  audioChunks: Pick<AudioChunkRecord, "sourceFile">[] = [],
  scheduledStartAt?: string | null,
): string {
  let name = filename || "transcript";
  name = name.replace(/\.[^./]+$/, "");
  name = name.replace(UNSAFE_RUN, "_").trim();
  if (!name) name = "transcript";
  const sources = new Set(
    audioChunks.map((c) => (typeof c.sourceFile === "string" ? c.sourceFile : "")).filter((s) => s !== ""),
  );
  if (sources.size > 1) {
    const ms = parseStartDateMs(scheduledStartAt);
    if (ms !== undefined) {
      const d = new Date(ms);
      name += `_${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}-${pad(d.getHours())}${pad(d.getMinutes())}`;
    }
    name += "_complete";
  }
  return name;
}

export function formattedText(paragraphs: SpeakerParagraph[], t: ExportTemplate): string {
  return renderParagraphTemplate(paragraphs, t.template, { blankLineBetweenParagraphs: t.blankLine });
}

const cueOptions = (labelOf: (w: PageWord) => string) => ({ speakerLabel: (w: SubtitleWord) => labelOf(w as PageWord) });
export const srtText = (words: PageWord[], labelOf: (w: PageWord) => string) => wordsToSrt(words, cueOptions(labelOf));
export const vttText = (words: PageWord[], labelOf: (w: PageWord) => string) => wordsToVtt(words, cueOptions(labelOf));

export interface ExportSource {
  transcriptId: string;
  words: PageWord[];
  paragraphs: SpeakerParagraph[];
  labelOf: (w: PageWord) => string;
  baseName: string;
  template: ExportTemplate;
}

const openQuestion = (what: string) => `${what}\n\nOpen it now?`;
// Errors the page raised itself carry a message worth showing; the native side's plain texts do not.
const ownMessage = (e: unknown) => (e instanceof Error && !(e instanceof BridgeError) ? e.message : null);

/** The export menu for the navigation bar; `get` reads the page's state at the moment of the click. */
export function buildExportActions(get: () => ExportSource): ExportEntry[] {
  const copyText = async () => {
    const s = get();
    try {
      await copyTextToClipboard(formattedText(s.paragraphs, s.template));
      window.alert("Copied export text to clipboard");
    } catch (e) {
      console.error(`${LOG_TAG} Failed to copy export text`, e);
      window.alert("Failed to copy export text to clipboard");
    }
  };
  const quiet = (p: Promise<unknown>) => void p.catch((e) => console.warn(`${LOG_TAG} export`, e));
  const saveSpeakers = () => {
    const s = get();
    quiet(
      saveTextFileWithDialog(formattedText(s.paragraphs, s.template), `${s.baseName}_speakers.txt`, "txt", {
        openAfterSave: true,
        openPromptMessage: openQuestion("Speakers .txt saved."),
      }),
    );
  };
  const saveZel = async () => {
    const s = get();
    try {
      const path = await exportTranscriptToZelPackage(s.transcriptId);
      if (!path) return;
      window.alert(`Saved portable .zel package:\n${path}`);
    } catch (e) {
      window.alert(ownMessage(e) ?? "Failed to save .zel package");
    }
  };
  const saveSrt = () => {
    const s = get();
    quiet(
      saveTextFileWithDialog(srtText(s.words, s.labelOf), `${s.baseName}.srt`, "srt", {
        openAfterSave: true,
        openPromptMessage: openQuestion("SRT saved."),
      }),
    );
  };
  const saveVtt = () => {
    const s = get();
    quiet(
      saveTextFileWithDialog(vttText(s.words, s.labelOf), `${s.baseName}.vtt`, "vtt", {
        openAfterSave: true,
        openPromptMessage: openQuestion("VTT saved."),
      }),
    );
  };
  const vlcWord = async () => {
    const s = get();
    try {
      const text = formattedText(s.paragraphs, s.template);
      const srtPath = await saveTextFileWithDialog(srtText(s.words, s.labelOf), `${s.baseName}.srt`, "srt");
      if (!srtPath) return;
      const docxPath = await saveDocxFileWithDialog(text, `${s.baseName}.docx`);
      if (!docxPath) return;
      window.alert(
        ["Compatibility export saved.", "", "VLC subtitle:", srtPath, "", "Word document:", docxPath, "", VLC_TIP].join("\n"),
      );
    } catch (e) {
      window.alert(ownMessage(e) ?? "Failed to export VLC + Word compatibility files");
    }
  };
  return [
    { id: "copy-speaker-text", label: "Copy formatted text", onSelect: () => void copyText() },
    { id: "save-speaker-txt", label: "Export Speakers .txt", onSelect: saveSpeakers },
    { id: "save-zel", label: ZEL_PACKAGE_LABEL, onSelect: () => void saveZel() },
    {
      id: "subtitles-submenu",
      label: "Subtitles",
      children: [
        { id: "save-srt", label: "Export .srt", onSelect: saveSrt },
        { id: "save-vtt", label: "Export .vtt", onSelect: saveVtt },
        { id: "export-vlc-word", label: "VLC + Word (.srt + .docx)", onSelect: () => void vlcWord() },
      ],
    },
  ];
}
