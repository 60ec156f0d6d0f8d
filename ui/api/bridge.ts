// The page's only way to the native side: invoke(cmd, args), listen(event, handler) and the host info.
//
// Which host the page runs in is read from `window.__ZEL_HOST__`, which every host sets before any
// script of the page runs:
//
//   window.__ZEL_HOST__ = { kind: "desktop" | "browser", base?, fileServer: { port, token }, emit?, pending? }
//
// desktop (web view window):
//   - commands: `window.webkit.messageHandlers.zel.postMessage(JSON.stringify({cmd, args, key}))`,
//     `key` being the host's `__ZEL_HOST__.key` (which only the main frame holds). A long paced
//     message goes in parts a turn apart, "\x01" TOKEN "\x01" TEXT each but the last, which is
//     "\x02" TOKEN "\x02" TEXT; the host joins one token's texts into the message. The
//     returned promise resolves with the reply's JSON text, or rejects with the error text. A long
//     reply resolves with `{stream, parts}` instead: its text is read once from the address `stream`
//     of the program's scheme; with `parts` it is a top-level array whose brackets and some of whose
//     element commas are line feeds, so each line is parsed on its own as the inside of an array.
//   - events: the host calls `window.__ZEL_HOST__.emit(name, payload)` (payload as a plain JS value).
//     On first use the bridge replaces `emit` with its own dispatcher. Events the host emitted before
//     that are replayed once when the host's stub pushed them onto `__ZEL_HOST__.pending` as
//     `[name, payload]` pairs; a stub that only defines an empty `emit` simply loses them.
// browser (page served by `zel-ii --serve`):
//   - every address of the page's own lies under `base`, the folder that carries the host's access
//     token (no cookie holds it: a browser would send that to every server on the loopback address).
//   - commands: `POST <base>/ipc/<percent-encoded name>` with the JSON args as body (same origin);
//     the answer is `{"ok":true,"body":<json>}` or `{"ok":false,"error":"text"}`.
//   - events: one `EventSource("<base>/events")`; each message's data is `{"event": NAME, "payload": P}`.
// unit tests: `installFakeBridge(handlers)` replaces both with an in-page fake that records calls.
//
// Local paths become fetchable addresses with fileServerAddress() here, and with filePathToUrl() in
// audioUrl.ts, which prefers reading the file into the page.
//
// Arguments are sent as JSON, so keys whose value is `undefined` are left out and `null` is sent.
// A failed command rejects with a BridgeError whose message (and `text`, and String()) is exactly the
// native error text.

import { stringifyObjectPaced, stringifyObjectPieces, type Pace } from "../lib/pacedJson";

export type HostKind = "desktop" | "browser" | "fake";

export interface FileServerInfo {
  port: number;
  token: string;
  /** Why the host has no file server (its start failed), when it has none. */
  error?: string;
}

export interface HostInfo {
  kind: HostKind;
  fileServer: FileServerInfo;
}

export type EventHandler<T = unknown> = (payload: T, event: string) => void;
export type Unlisten = () => void;

export interface HostGlobal {
  kind?: string;
  base?: string;
  key?: string;
  fileServer?: Partial<FileServerInfo>;
  emit?: (name: string, payload: unknown) => void;
  pending?: Array<[string, unknown]>;
}

export interface WebkitGlobal {
  messageHandlers?: { zel?: { postMessage(message: string): Promise<unknown> } };
}

// The desktop page's own reader of long lists, which its host hands over through a socket: the
// elements of each part as it arrives, then null at the end, or why the list did not come whole
// (with the bytes read either way, and whether the text is the command's own error).
export interface ReplyPipe {
  read(
    token: string,
    onPart: (values: unknown[]) => void,
    onEnd: (error: string | null, bytes: number, own?: boolean) => void,
  ): void;
}

const DEFAULT_FILE_SERVER_PORT = 17620;

/** The error of a failed command: the message is the native error text, unchanged. */
export class BridgeError extends Error {
  readonly text: string;
  constructor(text: string) {
    super(text);
    this.name = "BridgeError";
    this.text = text;
  }
  override toString(): string {
    return this.text;
  }
}

/** The plain text of any rejection reason, as the hosts deliver them. */
export function errorText(reason: unknown): string {
  if (reason instanceof BridgeError) return reason.text;
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && typeof (reason as { message?: unknown }).message === "string") {
    return (reason as { message: string }).message;
  }
  return String(reason);
}

/** How a call is made. */
export interface InvokeOptions {
  /**
   * Given, a long argument is turned into the message a slice at a time, with this wait between
   * slices and before the hand-over, so the page keeps answering while it is built.
   */
  pace?: Pace;
}

// A call's arguments as JSON text; paced, a slice at a time with a wait after the last slice too.
async function argsText(args: Record<string, unknown>, pace: Pace | undefined): Promise<string> {
  if (!pace) return JSON.stringify(args);
  const text = await stringifyObjectPaced(args, pace);
  await pace();
  return text;
}

// The window's message of a call: `{"cmd":…,"args":…,"key":…}`. Paced, its long texts are escaped a
// slice per step and the whole message is joined from the pieces in one copy, on a turn of its own.
async function desktopMessage(cmd: string, args: Record<string, unknown>, key: string, pace: Pace | undefined): Promise<string> {
  const head = `{"cmd":${JSON.stringify(cmd)},"args":`;
  if (!pace) return `${head}${JSON.stringify(args)}${key}}`;
  const pieces = await stringifyObjectPieces(args, pace);
  await pace();
  pieces.unshift(head);
  pieces.push(key, "}");
  const text = pieces.join("");
  await pace();
  return text;
}

/** A message longer than this goes to the window in parts of this size (see postInParts). */
export const MESSAGE_PART = 2 << 20;
let partTokens = 0;

/**
 * Posts a long message in parts, each on a turn of its own: posting holds the page's thread while
 * the engine copies the text across, about as long as the text is, and the window joins the parts
 * back into the very message (hosts/desktop/message_parts.hpp). Every part but the last is
 * "\x01" TOKEN "\x01" TEXT, the last "\x02" TOKEN "\x02" TEXT; a surrogate pair is never cut.
 */
export async function postInParts(
  handler: { postMessage(message: string): Promise<unknown> },
  message: string,
  pace: Pace,
  size = MESSAGE_PART,
): Promise<unknown> {
  if (message.length <= size) return handler.postMessage(message);
  const token = `p${++partTokens}`;
  for (let i = 0; ; ) {
    let j = Math.min(message.length, i + size);
    if (j < message.length && isHighSurrogate(message.charCodeAt(j - 1))) j = j - 1 > i ? j - 1 : j + 1;
    const mark = j < message.length ? "\x01" : "\x02";
    const reply = handler.postMessage(`${mark}${token}${mark}${message.slice(i, j)}`);
    if (j === message.length) return reply;
    await reply;
    await pace();
    i = j;
  }
}

const isHighSurrogate = (c: number) => c >= 0xd800 && c <= 0xdbff;

interface Transport {
  kind: HostKind;
  invoke(cmd: string, args: Record<string, unknown>, options?: InvokeOptions): Promise<unknown>;
  // Starts the event feed once; events are handed to `dispatch`.
  start(dispatch: (name: string, payload: unknown) => void): void;
  stop(): void;
}

const handlers = new Map<string, Set<EventHandler>>();
let transport: Transport | null = null;
let started = false;

function dispatch(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h(payload, name);
    } catch (e) {
      console.error(`[zel:fe] event handler for ${name} failed:`, e);
    }
  }
}

function parseReplyText(text: unknown): unknown {
  if (typeof text !== "string") return text ?? null;
  if (text === "") return null;
  return JSON.parse(text);
}

export const LOST_ANSWER = "the answer did not reach the page (it may be too long for the window's bridge)";

/** How the desktop host answers with a long reply: where to read its text, and whether in parts. */
interface StreamedReply {
  stream: string;
  parts: boolean;
}

function isStreamedReply(reply: unknown): reply is StreamedReply {
  return Boolean(reply) && typeof reply === "object" && typeof (reply as { stream?: unknown }).stream === "string";
}

// The elements of a reply read in parts, line by line as its text arrives: the page never holds the
// whole text, only one line of it and the value so far.
async function readParts(body: ReadableStream<Uint8Array>): Promise<unknown[]> {
  const out: unknown[] = [];
  const take = (line: string) => {
    if (line.length === 0) return;
    for (const v of JSON.parse(`[${line}]`) as unknown[]) out.push(v);
  };
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let line = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    let from = 0;
    // A line feed is never inside a character's bytes, so a line's text is complete at one.
    for (let at = value.indexOf(10); at !== -1; at = value.indexOf(10, from)) {
      take(line + decoder.decode(value.subarray(from, at)));
      line = "";
      from = at + 1;
    }
    if (from < value.length) line += decoder.decode(value.subarray(from), { stream: true });
  }
  take(line + decoder.decode());
  return out;
}

// A long reply's value, read from where the host keeps it; a failed read is a lost answer.
async function readStreamedReply(reply: StreamedReply): Promise<unknown> {
  let res: Response;
  try {
    res = await fetch(reply.stream, { cache: "no-store" });
  } catch {
    throw new BridgeError(LOST_ANSWER);
  }
  if (!res.ok || !res.body) throw new BridgeError(LOST_ANSWER);
  if (!reply.parts) return parseReplyText(await res.text());
  try {
    return await readParts(res.body);
  } catch (e) {
    if (e instanceof SyntaxError) throw e;
    throw new BridgeError(LOST_ANSWER);
  }
}

function isPipedReply(reply: unknown): reply is { pipe: string } {
  return Boolean(reply) && typeof reply === "object" && typeof (reply as { pipe?: unknown }).pipe === "string";
}

// A long list read through the page's own reader. One cut short by the command's error fails with
// that error's text; one that does not come whole otherwise is a lost answer.
function readPipedReply(token: string): Promise<unknown[]> {
  const pipe = window.zelReplyPipe;
  if (!pipe) return Promise.reject(new BridgeError(LOST_ANSWER));
  return new Promise((resolve, reject) => {
    const out: unknown[] = [];
    const onPart = (values: unknown[]) => {
      for (const v of values) out.push(v);
    };
    // The reader calls back outside the page's own tasks: the answer is settled from a task, so that
    // what awaits it runs at once rather than after whatever task comes next.
    const onEnd = (error: string | null, _bytes: number, own?: boolean) =>
      setTimeout(() => {
        if (error === null) resolve(out);
        else reject(new BridgeError(own ? error : LOST_ANSWER));
      }, 0);
    pipe.read(token, onPart, onEnd);
  });
}

function desktopTransport(host: HostGlobal): Transport {
  return {
    kind: "desktop",
    async invoke(cmd, args, options) {
      const handler = window.webkit?.messageHandlers?.zel;
      if (!handler) throw new BridgeError("desktop bridge is not available");
      const key = typeof host.key === "string" ? `,"key":${JSON.stringify(host.key)}` : "";
      const message = await desktopMessage(cmd, args, key, options?.pace);
      let reply: unknown;
      try {
        reply = options?.pace ? await postInParts(handler, message, options.pace) : await handler.postMessage(message);
      } catch (e) {
        throw new BridgeError(errorText(e));
      }
      // The host answers every call with a text; nothing at all means the answer was lost on its
      // way (one of hundreds of megabytes is more than the window's bridge carries).
      if (reply === undefined) throw new BridgeError(LOST_ANSWER);
      if (isPipedReply(reply)) return readPipedReply(reply.pipe);
      if (isStreamedReply(reply)) return readStreamedReply(reply);
      return parseReplyText(reply);
    },
    start(d) {
      const early = Array.isArray(host.pending) ? host.pending.splice(0) : [];
      host.emit = (name, payload) => d(name, payload);
      for (const [name, payload] of early) d(name, payload);
    },
    stop() {
      host.emit = () => {};
    },
  };
}

function browserTransport(): Transport {
  let source: EventSource | null = null;
  return {
    kind: "browser",
    async invoke(cmd, args, options) {
      const body = await argsText(args, options?.pace);
      let res: Response;
      try {
        res = await fetch(`${pageBase()}/ipc/${encodeURIComponent(cmd)}`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          credentials: "same-origin",
          body,
        });
      } catch (e) {
        throw new BridgeError(errorText(e));
      }
      const raw = await res.text();
      let answer: unknown;
      try {
        answer = JSON.parse(raw);
      } catch {
        answer = undefined;
      }
      if (answer && typeof answer === "object" && typeof (answer as { ok?: unknown }).ok === "boolean") {
        const a = answer as { ok: boolean; body?: unknown; error?: unknown };
        if (a.ok) return a.body ?? null;
        throw new BridgeError(typeof a.error === "string" ? a.error : errorText(a.error));
      }
      throw new BridgeError(raw.trim() || `HTTP ${res.status}`);
    },
    start(d) {
      if (typeof EventSource === "undefined") return;
      source = new EventSource(`${pageBase()}/events`);
      source.onmessage = (m: MessageEvent) => {
        let msg: unknown;
        try {
          msg = JSON.parse(String(m.data));
        } catch {
          return;
        }
        if (msg && typeof msg === "object" && typeof (msg as { event?: unknown }).event === "string") {
          const { event, payload } = msg as { event: string; payload?: unknown };
          d(event, payload ?? null);
        }
      };
    },
    stop() {
      source?.close();
      source = null;
    },
  };
}

function detect(): Transport {
  const host = window.__ZEL_HOST__;
  const hasWebkit = Boolean(window.webkit?.messageHandlers?.zel);
  if (host && (host.kind === "desktop" || (host.kind !== "browser" && hasWebkit))) return desktopTransport(host);
  if (!host && hasWebkit) {
    const stub: HostGlobal = { kind: "desktop" };
    window.__ZEL_HOST__ = stub;
    return desktopTransport(stub);
  }
  return browserTransport();
}

function current(): Transport {
  if (!transport) transport = detect();
  return transport;
}

/** Calls a native command; resolves with its JSON result, rejects with a BridgeError. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}, options?: InvokeOptions): Promise<T> {
  return current().invoke(cmd, args, options) as Promise<T>;
}

/** Anything that checks a reply: a zod schema, as api/schemas.ts holds them. */
export interface ReplySchema<T> {
  safeParse(value: unknown): { success: true; data: T } | { success: false; error: { issues: ReadonlyArray<{ path: PropertyKey[]; message: string }> } };
}

/**
 * Calls a native command and checks its reply's shape, so a changed reply fails here, naming the
 * command and the first field that differs, instead of deep in a screen.
 */
export async function invokeParsed<T>(cmd: string, args: Record<string, unknown>, schema: ReplySchema<T>): Promise<T> {
  const reply = await invoke<unknown>(cmd, args);
  const checked = schema.safeParse(reply);
  if (checked.success) return checked.data;
  const [first] = checked.error.issues;
  const where = first && first.path.length > 0 ? first.path.map(String).join(".") : "reply";
  throw new BridgeError(`unexpected reply to ${cmd}: ${where}: ${first?.message ?? "invalid"}`);
}

/** Subscribes to a native event; the promise gives the function that ends the subscription. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const t = current();
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  const h = handler as EventHandler;
  set.add(h);
  // Started after the first handler is in place, so replayed early events reach it.
  if (!started) {
    started = true;
    t.start(dispatch);
  }
  return () => {
    const s = handlers.get(event);
    if (!s) return;
    s.delete(h);
    if (s.size === 0) handlers.delete(event);
  };
}

/**
 * The folder under which the page's own addresses lie: "/t/<token>" in the browser host, "" in the
 * window (whose scheme needs none).
 */
export function pageBase(): string {
  const base = window.__ZEL_HOST__?.base;
  return typeof base === "string" && base.startsWith("/") ? base.replace(/\/+$/, "") : "";
}

/** The host's kind and its file server's port and per-run token. */
export function hostInfo(): HostInfo {
  const host = window.__ZEL_HOST__;
  const fs = host?.fileServer ?? {};
  const port = typeof fs.port === "number" && Number.isInteger(fs.port) ? fs.port : DEFAULT_FILE_SERVER_PORT;
  const token = typeof fs.token === "string" ? fs.token : "";
  const error = typeof fs.error === "string" && fs.error ? { error: fs.error } : {};
  return { kind: current().kind, fileServer: { port, token, ...error } };
}

/**
 * The loopback file server's address of a local path: the path percent-encoded as one URI component,
 * and the per-run token the host handed to the page (when it has one).
 */
export function fileServerAddress(path: string): string {
  const { port, token } = hostInfo().fileServer;
  const base = `http://127.0.0.1:${port}/files?path=${encodeURIComponent(path)}`;
  return token ? `${base}&token=${encodeURIComponent(token)}` : base;
}

// The bytes of a file the file-system plug-in admits, fetched from the loopback file server in one
// binary answer; null when the plug-in would refuse the path or the server has no answer for it.
async function admittedBytesFromFileServer(path: string): Promise<Uint8Array | null> {
  try {
    if ((await invoke<unknown>("plugin:fs|exists", { path })) !== true) return null;
    const res = await fetch(fileServerAddress(path), { cache: "no-store" });
    return res.ok ? new Uint8Array(await res.arrayBuffer()) : null;
  } catch {
    return null;
  }
}

/**
 * Reads a whole local file the file-system plug-in admits. In the real hosts the bytes come from the
 * file server as one binary answer (the plug-in's own reply is a list of numbers, several times the
 * file's size as text); the plug-in reads what the server does not serve, and gives the refusal.
 */
export async function readFileBytes(path: string): Promise<Uint8Array> {
  if (current().kind !== "fake") {
    const bytes = await admittedBytesFromFileServer(path);
    if (bytes) return bytes;
  }
  const reply = await invoke<unknown>("plugin:fs|read_file", { path, options: {} });
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (Array.isArray(reply)) return Uint8Array.from(reply as number[]);
  throw new BridgeError("unexpected reply to plugin:fs|read_file");
}

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type FakeHandler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  /** Every call in order, with the arguments as they would cross the wire. */
  calls: FakeCall[];
  /** Calls of one command, in order. */
  callsOf(cmd: string): Record<string, unknown>[];
  /** Delivers an event to the page's listeners. */
  emit(event: string, payload: unknown): void;
  /** Replaces or adds command handlers. */
  on(cmd: string, handler: FakeHandler): void;
  uninstall(): void;
}

/**
 * Replaces the host with an in-page fake. A command without a handler rejects with the framework's
 * "Command {} not found"; a handler that throws rejects with its error's text.
 */
export function installFakeBridge(initial: Record<string, FakeHandler> = {}): FakeBridge {
  const table = new Map(Object.entries(initial));
  const calls: FakeCall[] = [];
  const fake: Transport = {
    kind: "fake",
    async invoke(cmd, args) {
      const wire = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
      calls.push({ cmd, args: wire });
      const h = table.get(cmd);
      if (!h) throw new BridgeError(`Command ${cmd} not found`);
      try {
        const out = await h(wire);
        return out === undefined ? null : JSON.parse(JSON.stringify(out));
      } catch (e) {
        throw new BridgeError(errorText(e));
      }
    },
    start() {},
    stop() {},
  };
  resetBridge();
  transport = fake;
  return {
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    emit: (event, payload) => dispatch(event, payload),
    on: (cmd, h) => void table.set(cmd, h),
    uninstall: () => resetBridge(),
  };
}

/** Forgets the chosen host and every listener (tests; the next call detects the host again). */
export function resetBridge(): void {
  if (started) transport?.stop();
  transport = null;
  started = false;
  handlers.clear();
}
