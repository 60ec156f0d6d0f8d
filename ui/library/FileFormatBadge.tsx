// A small badge naming a source file's format (recorder files stand out from plain audio).
import { FileAudio, HardDrive } from "lucide-react";
import { fileExtension, isTrmPath } from "./fileKinds";
import { TEXT } from "./texts";

const AUDIO_EXTENSIONS = ["mp3", "m4a", "wav", "aac", "flac", "ogg", "webm"];
const TONES: Record<string, string> = {
  trm: "bg-emerald-100 text-emerald-800 border-emerald-300",
  mp3: "bg-blue-100 text-blue-800 border-blue-300",
  m4a: "bg-purple-100 text-purple-800 border-purple-300",
  wav: "bg-cyan-100 text-cyan-800 border-cyan-300",
  aac: "bg-teal-100 text-teal-800 border-teal-300",
};
const GREY = "bg-gray-100 text-gray-700 border-gray-300";
const SIZES = { sm: { icon: 10, cls: "text-[10px] px-1.5 py-0" }, md: { icon: 12, cls: "text-xs px-2 py-0.5" }, lg: { icon: 14, cls: "text-sm px-2.5 py-1" } };

export function fileFormatLabel(filepath: string): string {
  if (isTrmPath(filepath)) return "TRM (4ch)";
  const ext = fileExtension(filepath);
  if (ext === "mp3") return "Audio (MP3)";
  if (AUDIO_EXTENSIONS.includes(ext)) return `Audio (${ext.toUpperCase()})`;
  return ext ? ext.toUpperCase() : "Audio";
}

export interface FileFormatBadgeProps {
  filepath: string | null | undefined;
  size?: "sm" | "md" | "lg";
  showIcon?: boolean;
}

export function FileFormatBadge({ filepath, size = "md", showIcon = true }: FileFormatBadgeProps) {
  if (!filepath) return null;
  const trm = isTrmPath(filepath);
  const ext = fileExtension(filepath);
  const tone = TONES[ext] ?? GREY;
  const s = SIZES[size];
  const Icon = trm ? HardDrive : FileAudio;
  return (
    <span
      className={`inline-flex items-center gap-1 rounded border font-medium ${tone} ${s.cls}`}
      title={trm ? TEXT.badgeTrmTooltip : TEXT.badgeTooltip(ext || "unknown")}
      data-format={ext}
    >
      {showIcon && <Icon size={s.icon} aria-hidden />}
      {fileFormatLabel(filepath)}
    </span>
  );
}
