// What kind of file a path names (recorder, playable audio, subtitles), and subtitle files that pair
// with a recording by name.
export interface AudioFileInfo {
  extension: string;
  isTRM: boolean;
  canPlayDirectly: boolean;
  needsConversionForAPI: boolean;
  mimeType: string;
  isMultiChannel?: boolean;
}

export interface SubtitlePair {
  audioPath: string;
  subtitlePath: string;
}

const AUDIO_INTAKE = ["trm", "mp3", "m4a", "wav"];
const SUBTITLES = ["srt", "vtt"];

export function fileExtension(path: string | null | undefined): string {
  if (!path) return "";
  const lower = path.toLowerCase();
  const dot = lower.lastIndexOf(".");
  return dot >= 0 ? lower.slice(dot + 1) : lower;
}

export function audioFileInfo(path: string | null | undefined): AudioFileInfo {
  if (!path) return { extension: "", isTRM: false, canPlayDirectly: false, needsConversionForAPI: false, mimeType: "audio/*" };
  const extension = fileExtension(path);
  switch (extension) {
    case "trm":
      return { extension, isTRM: true, isMultiChannel: true, canPlayDirectly: true, needsConversionForAPI: true, mimeType: "audio/aac" };
    case "mp3":
      return { extension, isTRM: false, canPlayDirectly: true, needsConversionForAPI: false, mimeType: "audio/mpeg" };
    case "m4a":
      return { extension, isTRM: false, canPlayDirectly: true, needsConversionForAPI: true, mimeType: "audio/mp4" };
    case "wav":
      return { extension, isTRM: false, canPlayDirectly: true, needsConversionForAPI: true, mimeType: "audio/wav" };
    case "aac":
      return { extension, isTRM: false, canPlayDirectly: true, needsConversionForAPI: true, mimeType: "audio/aac" };
    default:
      return { extension, isTRM: false, canPlayDirectly: false, needsConversionForAPI: true, mimeType: "audio/*" };
  }
}

export const isTrmPath = (path: string | null | undefined): boolean => audioFileInfo(path).isTRM;
export const isAudioIntakePath = (path: string): boolean => AUDIO_INTAKE.includes(fileExtension(path));
const isSubtitlePath = (path: string): boolean => SUBTITLES.includes(fileExtension(path));
export const audioIntakePaths = (paths: readonly string[]): string[] => paths.filter(isAudioIntakePath);

export function describeAudioFileHandling(path: string | null | undefined): string {
  const info = audioFileInfo(path);
  if (info.isTRM)
    return "TRM file detected. Can play directly in browser (4-channel AAC). Will auto-convert to MP3 when sending to external APIs.";
  if (info.canPlayDirectly && !info.needsConversionForAPI) return "Ready to play. No conversion needed.";
  if (info.canPlayDirectly) return "Can play directly in browser. Will convert to MP3 for external APIs.";
  return "May need conversion for playback or API use.";
}

/** The last path component without its extension (a leading dot is part of the name). */
export function fileBaseName(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function findSubtitlePair(paths: readonly string[]): SubtitlePair | null {
  const audio = paths.filter(isAudioIntakePath);
  const subs = paths.filter(isSubtitlePath);
  for (const a of audio) {
    const base = fileBaseName(a);
    const s = subs.find((p) => fileBaseName(p) === base);
    if (s !== undefined) return { audioPath: a, subtitlePath: s };
  }
  return null;
}
