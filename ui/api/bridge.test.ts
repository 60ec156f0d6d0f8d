import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeError, LOST_ANSWER, hostInfo, installFakeBridge, invoke, listen, pageBase, postInParts, readFileBytes, resetBridge } from "./bridge";

afterEach(() => {
  resetBridge();
  delete window.__ZEL_HOST__;
  delete window.webkit;
  vi.unstubAllGlobals();
});

async function rejection(p: Promise<unknown>): Promise<BridgeError> {
  try {
    await p;
  } catch (e) {
    return e as BridgeError;
  }
  throw new Error("expected a rejection");
}

describe("desktop host", () => {
  let posted: string[];
  let reply: (msg: string) => Promise<unknown>;
  beforeEach(() => {
    posted = [];
    window.__ZEL_HOST__ = { kind: "desktop", fileServer: { port: 40123, token: "tok-1" }, emit: () => {} };
    window.webkit = {
      messageHandlers: {
        zel: {
          postMessage: (msg: string) => {
            posted.push(msg);
            return reply(msg);
          },
        },
      },
    };
  });

  it("posts {cmd,args} as JSON text and parses the reply text", async () => {
    reply = async () => JSON.stringify({ id: "t1", words: [1, 2] });
    const out = await invoke("get_transcript", { id: "t1", gone: undefined, none: null });
    expect(out).toStrictEqual({ id: "t1", words: [1, 2] });
    expect(JSON.parse(posted[0])).toStrictEqual({ cmd: "get_transcript", args: { id: "t1", none: null } });
  });

  it("carries the key that the host gave the main frame with every call", async () => {
    window.__ZEL_HOST__ = { ...window.__ZEL_HOST__, key: "k-123" };
    reply = async () => "null";
    await invoke("set_setting", { key: "a", value: "b" });
    expect(JSON.parse(posted[0])).toStrictEqual({ cmd: "set_setting", args: { key: "a", value: "b" }, key: "k-123" });
  });

  it("a paced call posts the very message an unpaced one does, after letting the page run", async () => {
    reply = async () => "null";
    const long = `[${'{"word":"caf\u00e9 😀 \\"q\\""},'.repeat(40000)}{}]`;
    const args = { id: "t1", fullText: "a b", rawJson: long, renderedText: undefined };
    await invoke("update_transcript_data", args);
    let paces = 0;
    await invoke("update_transcript_data", args, { pace: async () => void paces++ });
    expect(posted[1]).toBe(posted[0]);
    expect(paces).toBeGreaterThan(1);
  });

  it("posts a long paced call in parts the window joins back into the very message, a turn apart", async () => {
    // The window's side of the parts: held by token until the last, then joined.
    const joined: string[] = [];
    const held = new Map<string, string>();
    const parts: string[] = [];
    const handler = {
      postMessage: async (m: string) => {
        parts.push(m);
        const mark = m[0];
        const end = m.indexOf(mark, 1);
        const token = m.slice(1, end);
        held.set(token, (held.get(token) ?? "") + m.slice(end + 1));
        if (mark === "\x01") return null;
        joined.push(held.get(token)!);
        held.delete(token);
        return "done";
      },
    };
    let paces = 0;
    const pace = async () => void paces++;
    const message = `{"cmd":"x","args":{"t":"${"ab😀".repeat(10)}"}}`;
    for (const size of [1, 3, 4, 7, message.length - 1]) {
      parts.length = 0;
      paces = 0;
      expect(await postInParts(handler, message, pace, size)).toBe("done");
      expect(joined.pop()).toBe(message);
      expect(paces).toBe(parts.length - 1);
      expect(parts.slice(0, -1).every((m) => m[0] === "\x01")).toBe(true);
      // No part ends inside a surrogate pair (the window reads each part as UTF-8 on its own).
      for (const m of parts) expect(/[\ud800-\udbff]$/.test(m)).toBe(false);
    }
    // A short message goes as it is.
    parts.length = 0;
    await postInParts({ postMessage: async (m: string) => void parts.push(m) }, message, pace, message.length);
    expect(parts).toEqual([message]);
    // A refused part refuses the call.
    await expect(postInParts({ postMessage: () => Promise.reject(new Error("gone")) }, message, pace, 4)).rejects.toThrow("gone");
  });

  it.each([
    ["a string", "Failed to read file: No such file or directory (os error 2)"],
    ["an Error", new Error("Command nope not found")],
  ])("rejects with the plain error text when the host rejects with %s", async (_label, reason) => {
    reply = () => Promise.reject(reason);
    const e = await rejection(invoke("read_text_file", { filePath: "/x" }));
    const text = typeof reason === "string" ? reason : reason.message;
    expect(e).toBeInstanceOf(BridgeError);
    expect(e.message).toBe(text);
    expect(e.text).toBe(text);
    expect(String(e)).toBe(text);
  });

  it("an answer lost on its way is a failure, not an empty result", async () => {
    reply = async () => undefined;
    const e = await rejection(invoke("get_all_transcripts"));
    expect(e).toBeInstanceOf(BridgeError);
    expect(e.message).toBe(LOST_ANSWER);
  });

  describe("a long reply read from the address the host answers with", () => {
    const rows = [{ id: "t1", text: "caf\u00e9 😀 \"q\" ,]\n" }, { id: "t2", n: [1, [2, {}]] }, 3, "x,y"];
    // The host's parted text: brackets and one of the element commas are line feeds.
    const parted = `\n${JSON.stringify(rows[0])},${JSON.stringify(rows[1])}\n3,"x,y"\n`;
    const served = (text: string, size: number, status = 200) => {
      const bytes = new TextEncoder().encode(text);
      const urls: string[] = [];
      vi.stubGlobal("fetch", async (url: string) => {
        urls.push(url);
        let at = 0;
        const body = new ReadableStream<Uint8Array>({
          pull(c) {
            if (at >= bytes.length) return c.close();
            c.enqueue(bytes.slice(at, (at += size)));
          },
        });
        return new Response(body, { status });
      });
      return urls;
    };

    it.each([1, 2, 3, 7, 1000])("in parts arriving %i bytes at a time gives the reply's value", async (size) => {
      const urls = served(parted, size);
      reply = async () => ({ stream: "/.reply/abc", parts: true });
      expect(await invoke("get_all_transcripts")).toStrictEqual(rows);
      expect(urls).toStrictEqual(["/.reply/abc"]);
    });

    it("as a whole text gives its value, and an empty list stays empty", async () => {
      served(JSON.stringify({ rows }), 5);
      reply = async () => ({ stream: "/.reply/abc", parts: false });
      expect(await invoke("get_transcript")).toStrictEqual({ rows });
      served("\n\n", 1);
      reply = async () => ({ stream: "/.reply/abc", parts: true });
      expect(await invoke("get_all_transcripts")).toStrictEqual([]);
    });

    it("that cannot be read is a lost answer", async () => {
      served("", 1, 404);
      reply = async () => ({ stream: "/.reply/abc", parts: true });
      expect((await rejection(invoke("get_all_transcripts"))).message).toBe(LOST_ANSWER);
      vi.stubGlobal("fetch", async () => Promise.reject(new TypeError("Load failed")));
      expect((await rejection(invoke("get_all_transcripts"))).message).toBe(LOST_ANSWER);
    });
  });

  describe("a long list read through the page's own reader", () => {
    type End = [error: string | null, bytes: number, own?: boolean];
    // A reader that hands over `parts` (each the elements of one part), then ends as `end` says.
    const reader = (parts: unknown[][], end: End) => {
      const tokens: string[] = [];
      window.zelReplyPipe = {
        read(token, onPart, onEnd) {
          tokens.push(token);
          for (const p of parts) onPart(p);
          onEnd(...end);
        },
      };
      return tokens;
    };
    afterEach(() => {
      delete window.zelReplyPipe;
    });

    it.each([
      ["whole, in parts", [[{ id: "t1" }, { id: "t2" }], [3], ["x,y"]], [null, 40] as End, [{ id: "t1" }, { id: "t2" }, 3, "x,y"]],
      ["an empty list", [], [null, 4] as End, []],
    ])("%s gives the list", async (_name, parts, end, value) => {
      const tokens = reader(parts, end);
      reply = async () => ({ pipe: "abc", parts: true });
      expect(await invoke("get_all_transcripts")).toStrictEqual(value);
      expect(tokens).toStrictEqual(["abc"]);
    });

    it.each([
      ["never handed over", ["the reply never came", 0] as End, LOST_ANSWER],
      ["cut short on its way", ["the reply was cut short", 10] as End, LOST_ANSWER],
      ["cut short by the command", ["database disk image is malformed", 10, true] as End, "database disk image is malformed"],
    ])("%s fails", async (_name, end, message) => {
      reader([[1]], end);
      reply = async () => ({ pipe: "abc", parts: true });
      const e = await rejection(invoke("get_all_transcripts"));
      expect(e).toBeInstanceOf(BridgeError);
      expect(e.message).toBe(message);
    });

    it("without the reader is a lost answer", async () => {
      reply = async () => ({ pipe: "abc", parts: true });
      expect((await rejection(invoke("get_all_transcripts"))).message).toBe(LOST_ANSWER);
    });
  });

  it("a null reply text gives null", async () => {
    reply = async () => "null";
    expect(await invoke("delete_transcript", { id: "a" })).toBeNull();
  });

  it("installs emit on the host object, replays pending events and stops after unlisten", async () => {
    window.__ZEL_HOST__!.pending = [["zel:job:progress", { pct: 5 }]];
    const got: unknown[] = [];
    const other: unknown[] = [];
    const stop = await listen("zel:job:progress", (p) => got.push(p));
    await listen("zel:other", (p) => other.push(p));
    window.__ZEL_HOST__!.emit!("zel:job:progress", { pct: 50 });
    window.__ZEL_HOST__!.emit!("zel:other", "x");
    stop();
    window.__ZEL_HOST__!.emit!("zel:job:progress", { pct: 99 });
    expect(got).toStrictEqual([{ pct: 5 }, { pct: 50 }]);
    expect(other).toStrictEqual(["x"]);
  });

  it("a handler that throws does not stop the others", async () => {
    const got: unknown[] = [];
    vi.spyOn(console, "error").mockImplementation(() => {});
    await listen("e", () => {
      throw new Error("boom");
    });
    await listen("e", (p) => got.push(p));
    window.__ZEL_HOST__!.emit!("e", 1);
    expect(got).toStrictEqual([1]);
  });

  it("reports the host info the host set", () => {
    expect(hostInfo()).toStrictEqual({ kind: "desktop", fileServer: { port: 40123, token: "tok-1" } });
  });

  // What the plug-in says of the path (exists), what the file server answers, and where the bytes
  // come from: the server only for a path the plug-in admits, the plug-in's own read otherwise.
  it.each([
    ["admitted and served", "true", 200, { bytes: [9, 0, 7] }, ["plugin:fs|exists"], 1],
    ["admitted, the server has no answer", "true", 404, { bytes: [1, 2, 255] }, ["plugin:fs|exists", "plugin:fs|read_file"], 1],
    ["missing", "false", 200, { error: "Failed to read file: gone" }, ["plugin:fs|exists", "plugin:fs|read_file"], 0],
    ["outside the program's folders", null, 200, { error: "forbidden path: /rec/a.mp3" }, ["plugin:fs|exists", "plugin:fs|read_file"], 0],
  ])("reads file bytes: %s", async (_label, exists, status, expected, cmds, fetches) => {
    const fetched: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      fetched.push(url);
      return new Response(new Uint8Array([9, 0, 7]), { status });
    });
    reply = async (msg) => {
      const { cmd } = JSON.parse(msg) as { cmd: string };
      if (cmd === "plugin:fs|exists") return exists === null ? Promise.reject("forbidden path: /rec/a.mp3") : exists;
      if ("error" in expected) return Promise.reject(expected.error);
      return "[1,2,255]";
    };
    const read = readFileBytes("/rec/a.mp3");
    if ("bytes" in expected) expect(Array.from(await read)).toStrictEqual(expected.bytes);
    else expect((await rejection(read)).text).toBe(expected.error);
    expect(posted.map((m) => JSON.parse(m).cmd)).toStrictEqual(cmds);
    expect(fetched).toStrictEqual(fetches ? ["http://127.0.0.1:40123/files?path=%2Frec%2Fa.mp3&token=tok-1"] : []);
    const readCall = posted.map((m) => JSON.parse(m)).find((m) => m.cmd === "plugin:fs|read_file");
    if (readCall) expect(readCall.args).toStrictEqual({ path: "/rec/a.mp3", options: {} });
  });
});

class FakeEventSource {
  static last: FakeEventSource | null = null;
  onmessage: ((m: MessageEvent) => void) | null = null;
  closed = false;
  constructor(public url: string) {
    FakeEventSource.last = this;
  }
  send(data: string) {
    this.onmessage?.({ data } as MessageEvent);
  }
  close() {
    this.closed = true;
  }
}

describe("browser host", () => {
  let requests: { url: string; init: RequestInit }[];
  let answer: { status: number; text: string };
  beforeEach(() => {
    requests = [];
    window.__ZEL_HOST__ = { kind: "browser", fileServer: { port: 41000, token: "abc" } };
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      requests.push({ url, init });
      return new Response(answer.text, { status: answer.status });
    });
    vi.stubGlobal("EventSource", FakeEventSource);
  });

  it("posts the JSON args to /ipc/<name> and unwraps the body", async () => {
    answer = { status: 200, text: JSON.stringify({ ok: true, body: [{ id: "a" }] }) };
    const out = await invoke("get_all_transcripts");
    expect(out).toStrictEqual([{ id: "a" }]);
    expect(requests[0].url).toBe("/ipc/get_all_transcripts");
    expect(requests[0].init.method).toBe("POST");
    expect(requests[0].init.credentials).toBe("same-origin");
    expect(requests[0].init.body).toBe("{}");
  });

  it.each([
    [{ status: 200, text: JSON.stringify({ ok: false, error: "Transcript not found" }) }, "Transcript not found"],
    [{ status: 403, text: "forbidden" }, "forbidden"],
    [{ status: 500, text: "" }, "HTTP 500"],
  ])("rejects with the error text (%o)", async (a, text) => {
    answer = a;
    const e = await rejection(invoke("get_transcript", { id: "x" }));
    expect(e).toBeInstanceOf(BridgeError);
    expect(e.message).toBe(text);
  });

  it("encodes plug-in command names in the path", async () => {
    answer = { status: 200, text: JSON.stringify({ ok: true, body: null }) };
    await invoke("plugin:fs|read_file", { path: "/a" });
    expect(requests[0].url).toBe("/ipc/plugin%3Afs%7Cread_file");
  });

  it("makes every call and the event stream under the host's token folder, with no credentials but its own", async () => {
    window.__ZEL_HOST__ = { kind: "browser", base: "/t/0123abcd", fileServer: { port: 41000, token: "abc" } };
    answer = { status: 200, text: JSON.stringify({ ok: true, body: null }) };
    await invoke("plugin:fs|read_file", { path: "/a" });
    await listen("zel:log", () => {});
    expect(requests.map((r) => r.url)).toStrictEqual(["/t/0123abcd/ipc/plugin%3Afs%7Cread_file"]);
    expect(FakeEventSource.last!.url).toBe("/t/0123abcd/events");
    expect(pageBase()).toBe("/t/0123abcd");
  });

  it("opens one event stream and dispatches by event name", async () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = await listen("zel:job:progress", (p) => a.push(p));
    await listen("zel:log", (p) => b.push(p));
    const es = FakeEventSource.last!;
    expect(es.url).toBe("/events");
    es.send(JSON.stringify({ event: "zel:job:progress", payload: { pct: 1 } }));
    es.send("not json");
    es.send(JSON.stringify({ event: "zel:log", payload: "line" }));
    stopA();
    es.send(JSON.stringify({ event: "zel:job:progress", payload: { pct: 2 } }));
    expect(a).toStrictEqual([{ pct: 1 }]);
    expect(b).toStrictEqual(["line"]);
  });

  it("host info falls back to the default port and an empty token", () => {
    window.__ZEL_HOST__ = { kind: "browser" };
    expect(hostInfo()).toStrictEqual({ kind: "browser", fileServer: { port: 17620, token: "" } });
  });
});

describe("fake bridge", () => {
  it("records calls as they cross the wire and answers from its handlers", async () => {
    const fake = installFakeBridge({ get_transcript: ({ id }) => ({ id, status: "COMPLETED" }) });
    expect(await invoke("get_transcript", { id: "t9", skip: undefined })).toStrictEqual({
      id: "t9",
      status: "COMPLETED",
    });
    expect(fake.calls).toStrictEqual([{ cmd: "get_transcript", args: { id: "t9" } }]);
    expect(fake.callsOf("get_transcript")).toStrictEqual([{ id: "t9" }]);
  });

  it("rejects unknown names like the framework and handler errors with their text", async () => {
    const fake = installFakeBridge({});
    expect((await rejection(invoke("get_adhoc_steps"))).message).toBe("Command get_adhoc_steps not found");
    fake.on("read_text_file", () => {
      throw new Error("Failed to read file: gone");
    });
    expect((await rejection(invoke("read_text_file", { filePath: "/a" }))).text).toBe("Failed to read file: gone");
  });

  it("delivers emitted events to listeners", async () => {
    const fake = installFakeBridge();
    const got: unknown[] = [];
    const stop = await listen("zel:job:progress", (p) => got.push(p));
    fake.emit("zel:job:progress", { id: "j" });
    stop();
    fake.emit("zel:job:progress", { id: "k" });
    expect(got).toStrictEqual([{ id: "j" }]);
  });
});
