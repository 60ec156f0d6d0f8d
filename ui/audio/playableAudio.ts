// Turns a transcript into one address an audio element can play: preferred, channel, mix or recorder paths.
import { jsonObject } from "../lib/json";
import { isTrmPath } from "../library/fileKinds";
import { filePathToBlobUrl, filePathToUrl } from "./audioUrl";
import { TRM_NO_DECODABLE_CHANNEL, TRM_TO_DECODABLE_CHANNEL } from "./texts";

export interface ChannelFiles {
  allMixPath?: string;
  channelPaths?: string[];
}

const DECODABLE_AUDIO_PATTERN = /\.(mp3|m4a|wav|aac|ogg|flac|webm)(\?.*)?$/i;

const LOG = "[zel:fe] getPlayableAudioUrl";

export { isTrmPath };

export function parseChannelFiles(json: unknown): ChannelFiles | null {
  const o = jsonObject(json);
  if (!o) return null;
  const out: ChannelFiles = {};
  if (typeof o.allMixPath === "string") out.allMixPath = o.allMixPath;
  if (Array.isArray(o.channelPaths)) out.channelPaths = o.channelPaths.filter((p): p is string => typeof p === "string");
  return out;
}

function normalizeLocalPath(path: string): string {
  return (path.startsWith("file://") ? path.slice("file://".length) : path).trim();
}

export function isStaleTempMixChunk(path: string): boolean {
  const p = path.replace(/\\/g, "/");
  if (!p.includes("zel_chunks_")) return false;
  return p.includes("/var/folders/") || p.startsWith("/tmp/") || p.includes("/tmp/") || /(^|\/)(windows|local)\/temp\//i.test(p);
}

export function preferDecodableChannel(path: string, channelFiles: ChannelFiles | null): string {
  if (!path || !isTrmPath(path)) return path;
  const channels = channelFiles?.channelPaths;
  if (!channels || channels.length === 0) return path;
  const decodable = channels.find((c) => DECODABLE_AUDIO_PATTERN.test(c));
  if (decodable) {
    console.info(`${TRM_TO_DECODABLE_CHANNEL}`, decodable);
    return decodable;
  }
  console.warn(TRM_NO_DECODABLE_CHANNEL);
  return path;
}

export interface PlayableAudioOptions {
  channelIndex?: number;
  preferredPath?: string | null;
}

export async function getPlayableAudioUrl(
  transcript: { fileUrl?: unknown; channelFiles?: unknown } | null | undefined,
  options: PlayableAudioOptions = {},
): Promise<string | null> {
  const { channelIndex, preferredPath } = options;
  const isMain = channelIndex === undefined || channelIndex === null;
  const label = isMain ? "main" : `channel ${channelIndex}`;
  const files = parseChannelFiles(transcript?.channelFiles);
  const fileUrl = typeof transcript?.fileUrl === "string" && transcript.fileUrl ? transcript.fileUrl : undefined;
  const mixOrFile = files?.allMixPath || fileUrl;

  let path: string | undefined;
  if (preferredPath) {
    path = preferredPath;
    if (isMain && isStaleTempMixChunk(normalizeLocalPath(preferredPath))) {
      console.warn(`${LOG} main: ignoring stale temp mix-chunk path; use allMixPath / fileUrl`);
      path = mixOrFile;
    }
  } else if (!isMain && files?.channelPaths && files.channelPaths[channelIndex!] !== undefined) {
    path = files.channelPaths[channelIndex!];
  } else {
    path = mixOrFile;
  }
  if (isMain && path) path = preferDecodableChannel(path, files);
  if (!path) {
    console.warn(`${LOG} no path`, label, transcript);
    return null;
  }
  const normalised = normalizeLocalPath(path);
  console.info(`${LOG} ${label} path=${normalised}`);
  try {
    const url = await filePathToUrl(normalised);
    if (url) {
      console.info(`${LOG} ${label} strategy=http ok`);
      return url;
    }
  } catch {
    console.warn(`${LOG} ${label} filePathToUrl failed`);
  }
  try {
    const url = await filePathToBlobUrl(normalised);
    if (url) {
      console.info(`${LOG} ${label} strategy=blob ok`);
      return url;
    }
  } catch {
    console.warn(`${LOG} ${label} filePathToBlobUrl failed`);
  }
  console.warn(`${LOG} ${label} all strategies failed path=${normalised}`);
  return null;
}
