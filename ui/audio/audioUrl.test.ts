import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fileServerAddress, installFakeBridge, resetBridge } from "../api/bridge";
import {
  NO_FILE_SERVER,
  fileServerProblem,
  filePathToBlobUrl,
  filePathToUrl,
  openAudioUrlScope,
  releaseAudioUrl,
  resetAudioUrlCache,
} from "./audioUrl";

let made: Blob[];
let revoked: string[];
beforeEach(() => {
  made = [];
  revoked = [];
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  URL.createObjectURL = ((b: Blob) => {
    made.push(b);
    return `blob:test/${made.length}`;
  }) as typeof URL.createObjectURL;
  URL.revokeObjectURL = ((u: string) => void revoked.push(u)) as typeof URL.revokeObjectURL;
});
afterEach(() => {
  resetAudioUrlCache();
  resetBridge();
  delete window.__ZEL_HOST__;
});

// Files the page may read; anything else fails like a refused plug-in call.
function readable(files: Record<string, number[]>) {
  return installFakeBridge({
    "plugin:fs|read_file": ({ path }) => {
      const bytes = files[path as string];
      if (!bytes) throw new Error(`forbidden path: ${path}`);
      return bytes;
    },
  });
}

describe("filePathToUrl", () => {
  it.each([
    ["  https://example.test/a.mp3 ", "https://example.test/a.mp3"],
    ["HTTP://host/a", "HTTP://host/a"],
    ["blob:abc/1", "blob:abc/1"],
  ])("passes %s through trimmed", async (input, out) => {
    readable({});
    expect(await filePathToUrl(input)).toBe(out);
  });

  it("falls back to the file server with the encoded path and the host's token", async () => {
    readable({});
    window.__ZEL_HOST__ = { kind: "browser", fileServer: { port: 17620, token: "t0k&n" } };
    expect(await filePathToUrl("C:\\Rec\\a b.mp3")).toBe(
      "http://127.0.0.1:17620/files?path=C%3A%5CRec%5Ca%20b.mp3&token=t0k%26n",
    );
    expect(await filePathToUrl("file:///srv/rec/x.wav")).toBe(
      "http://127.0.0.1:17620/files?path=%2Fsrv%2Frec%2Fx.wav&token=t0k%26n",
    );
    expect(console.info).toHaveBeenCalledWith("[zel:fe] filePathToUrl http fallback path=/srv/rec/x.wav");
  });

  it("without a token the address has the path only", async () => {
    readable({});
    expect(await filePathToUrl("/a.mp3")).toBe("http://127.0.0.1:17620/files?path=%2Fa.mp3");
  });

  it("reads a readable file into a typed object address", async () => {
    readable({ "/rec/COURT.TRM": [1, 2, 3], "/rec/a b.wav": [9] });
    expect(await filePathToUrl("/rec/COURT.TRM")).toBe("blob:test/1");
    expect(made[0].type).toBe("audio/aac");
    expect(made[0].size).toBe(3);
    expect(await filePathToUrl("asset://localhost/%2Frec%2Fa%20b.wav")).toBe("blob:test/2");
    expect(made[1].type).toBe("audio/wav");
  });

  it("a relative path without a conversion becomes file:// with a warning", async () => {
    readable({});
    expect(await filePathToUrl("recordings/a.mp3")).toBe("file://recordings/a.mp3");
    expect(console.warn).toHaveBeenCalledWith("[zel:fe] filePathToUrl raw file:// path=recordings/a.mp3");
    expect(await filePathToUrl("file://recordings/a.mp3")).toBe("file://recordings/a.mp3");
  });
});

describe("filePathToBlobUrl", () => {
  it.each([
    ["/a.mp3", "audio/mpeg"],
    ["/a.M4A", "audio/mp4"],
    ["/a.flac", "audio/*"],
  ])("types %s as %s", async (path, type) => {
    readable({ [path]: [0] });
    await filePathToBlobUrl(`file://${path}`);
    expect(made[0].type).toBe(type);
  });

  it("rejects with the plug-in's error for an unreadable path and passes other inputs through", async () => {
    readable({});
    await expect(filePathToBlobUrl("/secret.mp3")).rejects.toThrow("forbidden path: /secret.mp3");
    expect(await filePathToBlobUrl("recordings/a.mp3")).toBe("recordings/a.mp3");
  });

  it("shares one copy per path and releases it when the last user lets go", async () => {
    const fake = readable({ "/long.mp3": [1, 2] });
    const [a, b] = await Promise.all([filePathToBlobUrl("/long.mp3"), filePathToUrl("/long.mp3")]);
    expect(a).toBe(b);
    expect(made).toHaveLength(1);
    expect(fake.callsOf("plugin:fs|read_file")).toHaveLength(1);
    releaseAudioUrl(a);
    expect(revoked).toStrictEqual([]);
    releaseAudioUrl(b);
    expect(revoked).toStrictEqual([a]);
    releaseAudioUrl("https://other/x");
    await filePathToBlobUrl("/long.mp3");
    expect(made).toHaveLength(2);
  });
});

describe("openAudioUrlScope", () => {
  it("lets go of the uses a screen took when it closes, and of a late one at once", async () => {
    let finish: () => void = () => {};
    const slow = new Promise<void>((r) => (finish = r));
    installFakeBridge({
      "plugin:fs|read_file": async ({ path }) => {
        if (path === "/late.mp3") await slow;
        return [1];
      },
    });
    const kept = await filePathToUrl("/mix.mp3"); // another screen's use, taken with no scope open
    const close = openAudioUrlScope();
    const mix = await filePathToUrl("/mix.mp3");
    await filePathToUrl("/mix.mp3");
    const channel = await filePathToBlobUrl("/ch1.mp3");
    const late = filePathToUrl("/late.mp3");
    expect(mix).toBe(kept);
    close();
    expect(revoked).toStrictEqual([channel]);
    finish();
    const lateUrl = await late;
    expect(revoked).toStrictEqual([channel, lateUrl]);
    // Taken after the close, with no scope open: kept until let go by hand.
    const after = await filePathToUrl("/ch1.mp3");
    expect(revoked).not.toContain(after);
    releaseAudioUrl(kept);
    expect(revoked).toStrictEqual([channel, lateUrl, kept]);
  });
});

describe("fileServerProblem", () => {
  it.each([
    ["a host whose server failed to start", { port: 0, token: "t", error: "local file server bind failed: Address already in use" },
      `${NO_FILE_SERVER} (local file server bind failed: Address already in use).`],
    ["a host with no server and no reason", { port: 0, token: "t" }, `${NO_FILE_SERVER}.`],
    ["a serving host", { port: 41000, token: "t" }, null],
  ])("%s", (_name, fileServer, text) => {
    window.__ZEL_HOST__ = { kind: "browser", fileServer };
    expect(fileServerProblem(fileServerAddress("/rec/a.mp3"))).toBe(text);
    expect(fileServerProblem("blob:test/1")).toBeNull();
  });
});
