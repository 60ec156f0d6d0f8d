// Turns local paths, file:// and asset addresses into addresses the page can fetch: an object address
// of the file's bytes when the page may read it, else the loopback file server's address.
import { fileServerAddress, hostInfo, readFileBytes } from "../api/bridge";

export const NO_FILE_SERVER = "No audio: the local audio file server is not running";

/**
 * Why an address of the loopback file server cannot play: the host started none (its port was
 * taken, say). Null for any other address, and while the server runs.
 */
export function fileServerProblem(url: string): string | null {
  const { port, error } = hostInfo().fileServer;
  if (port !== 0 && !error) return null;
  if (!url.startsWith(`http://127.0.0.1:${port}/files?`)) return null;
  return error ? `${NO_FILE_SERVER} (${error}).` : `${NO_FILE_SERVER}.`;
}

function audioContentType(path: string): string {
  const dot = path.lastIndexOf(".");
  const ext = dot >= 0 ? path.slice(dot + 1).toLowerCase() : "";
  switch (ext) {
    case "mp3":
      return "audio/mpeg";
    case "wav":
      return "audio/wav";
    case "m4a":
      return "audio/mp4";
    case "trm":
      return "audio/aac";
    default:
      return "audio/*";
  }
}

function isAbsoluteLocalPath(text: string): boolean {
  return text.startsWith("/") || /^[A-Za-z]:[\\/]/.test(text);
}

function safeDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// The scheme the page itself is served from, when it is the program's own (not http or https).
function ownScheme(): string | null {
  const p = typeof window !== "undefined" ? window.location.protocol : "";
  return p && p !== "http:" && p !== "https:" && p !== "file:" && p !== "about:" && p !== "blob:" ? p : null;
}

function normalise(input: string): string {
  if (input.startsWith("file://")) return input.slice("file://".length);
  if (input.startsWith("asset://")) {
    const rest = input.slice("asset://".length);
    const slash = rest.indexOf("/");
    return safeDecode(slash >= 0 ? rest.slice(slash + 1) : "");
  }
  const scheme = ownScheme();
  if (scheme && input.startsWith(`${scheme}//`)) {
    const rest = input.slice(scheme.length + 2);
    const slash = rest.indexOf("/");
    return safeDecode(slash >= 0 ? rest.slice(slash + 1) : "");
  }
  return input;
}

// Object addresses by path, shared between users and released when the last one lets go, so
// re-rendering a player does not pile up copies of long recordings.
interface CachedUrl {
  url: string;
  users: number;
}
const byPath = new Map<string, CachedUrl>();
const pathOfUrl = new Map<string, string>();
const inflight = new Map<string, Promise<string>>();

// The uses a screen takes while its scope is open, let go together when it closes: a transcript's
// players take the mix and each channel (and each chunk as playback reaches it) and are gone with
// the page, so without this every recording opened stayed in the page until the window closed.
interface UrlScope {
  uses: string[];
  closed: boolean;
}
let openScope: UrlScope | null = null;

/**
 * Opens the scope of a screen's object addresses: every one taken from here on (until another scope
 * opens) is let go when the returned function is called; one taken after that is let go at once.
 */
export function openAudioUrlScope(): () => void {
  const scope: UrlScope = { uses: [], closed: false };
  openScope = scope;
  return () => {
    if (openScope === scope) openScope = null;
    scope.closed = true;
    for (const url of scope.uses.splice(0)) releaseAudioUrl(url);
  };
}

type ReadBytes = (path: string) => Promise<Uint8Array | ArrayBuffer>;

async function objectUrlFor(path: string, read: ReadBytes = readFileBytes): Promise<string> {
  const scope = openScope;
  const url = await takeObjectUrl(path, read);
  if (scope?.closed) releaseAudioUrl(url);
  else scope?.uses.push(url);
  return url;
}

async function takeObjectUrl(path: string, read: ReadBytes): Promise<string> {
  const hit = byPath.get(path);
  if (hit) {
    hit.users++;
    return hit.url;
  }
  let pending = inflight.get(path);
  if (!pending) {
    pending = read(path).then((bytes) => {
      const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: audioContentType(path) }));
      byPath.set(path, { url, users: 0 });
      pathOfUrl.set(url, path);
      return url;
    });
    inflight.set(path, pending);
    pending.finally(() => inflight.delete(path)).catch(() => {});
  }
  const url = await pending;
  const entry = byPath.get(path);
  if (entry) entry.users++;
  return url;
}

/** Lets go of an address from filePathToUrl/filePathToBlobUrl; other addresses are ignored. */
export function releaseAudioUrl(url: string): void {
  const path = pathOfUrl.get(url);
  if (path === undefined) return;
  const entry = byPath.get(path);
  if (!entry) return;
  entry.users--;
  if (entry.users <= 0) {
    byPath.delete(path);
    pathOfUrl.delete(url);
    URL.revokeObjectURL(url);
  }
}

/** The asset-protocol conversion of the desktop framework; this program serves no such protocol. */
function convertToAssetUrl(_input: string): string | null {
  return null;
}

/** Whether an address is one of the interface's own files under the page's own scheme and host. */
function isOwnAsset(input: string): boolean {
  const scheme = ownScheme();
  return !!scheme && input.startsWith(`${scheme}//${window.location.host}/`);
}

// The window's media player cannot stream from the page's own scheme: its files reach the players
// as object addresses of their bytes.
async function fetchBytes(url: string): Promise<ArrayBuffer> {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`${res.status} ${url}`);
  return res.arrayBuffer();
}

export async function filePathToUrl(input: string): Promise<string> {
  const normalised = normalise(input);
  const trimmed = normalised.trim();
  if (/^https?:\/\//i.test(trimmed) || trimmed.startsWith("blob:")) return trimmed;
  if (isAbsoluteLocalPath(normalised)) {
    try {
      const url = await objectUrlFor(normalised);
      console.info(`[zel:fe] filePathToUrl blob ok path=${normalised}`);
      return url;
    } catch {
      const url = fileServerAddress(normalised);
      console.info(`[zel:fe] filePathToUrl http fallback path=${normalised}`);
      return url;
    }
  }
  if (isOwnAsset(input)) {
    try {
      return await objectUrlFor(input, fetchBytes);
    } catch {
      return input;
    }
  }
  const converted = convertToAssetUrl(input);
  if (converted) {
    console.info(`[zel:fe] filePathToUrl asset path=${input}`);
    return converted;
  }
  if (input.startsWith("file://")) return input;
  console.warn(`[zel:fe] filePathToUrl raw file:// path=${input}`);
  return `file://${input}`;
}

export async function filePathToBlobUrl(input: string): Promise<string> {
  const path = input.startsWith("file://") ? input.slice("file://".length) : input;
  if (!isAbsoluteLocalPath(path)) return convertToAssetUrl(input) ?? input;
  const url = await objectUrlFor(path);
  console.info(`[zel:fe] filePathToBlobUrl ok path=${path}`);
  return url;
}

/** Forgets every cached object address (tests). */
export function resetAudioUrlCache(): void {
  for (const url of pathOfUrl.keys()) URL.revokeObjectURL(url);
  openScope = null;
  byPath.clear();
  pathOfUrl.clear();
  inflight.clear();
}
