// Runs inside the desktop window (ZEL_SMOKE_SCRIPT), after window-common.js: long replies read from
// their single-use address.
// `__TEXT__` and `__BYTES__` are replaced by the test with the paths of its fixture files.
const post = (cmd, args) => window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key }));
const digest = async (text) =>
  Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text))),
    (b) => b.toString(16).padStart(2, "0")).join("");
const read = async (address) => {
  try {
    const res = await fetch(address, { cache: "no-store" });
    return res.ok ? await res.text() : `status ${res.status}`;
  } catch (e) {
    return `failed: ${e}`;
  }
};
// What a page of another origin (a sandboxed frame has an opaque one) gets from an address.
const fromOtherOrigin = (address) => inSandboxedFrame(`fetch(${JSON.stringify(address)}).then((r) => r.text())
  .then((t) => "read " + t.length, (e) => "failed: " + e).then((m) => parent.postMessage(m, "*"));`);

const out = {};
const text = await post("read_text_file", { filePath: "__TEXT__" });
out.textReply = { ...text, stream: typeof text.stream };
const address = new URL(text.stream, location.href).href;
out.otherOrigin = await fromOtherOrigin(address);
out.otherHost = await read(address.replace("zel://localhost/", "zel://elsewhere/"));
const first = await read(address);
out.textLength = first.length;
out.textDigest = first.startsWith('"') ? await digest(JSON.parse(first)) : first;
out.second = await read(address);

// A list (a file's bytes as numbers) comes in lines, each the inside of an array.
const bytes = await post("plugin:fs|read_file", { path: "__BYTES__", options: {} });
out.bytesReply = { ...bytes, stream: typeof bytes.stream };
const lines = (await read(bytes.stream)).split("\n").filter((l) => l.length > 0);
out.lines = lines.length;
const values = lines.flatMap((l) => JSON.parse(`[${l}]`));
out.bytesLength = values.length;
out.bytesDigest = Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", Uint8Array.from(values))),
  (b) => b.toString(16).padStart(2, "0")).join("");
// The transcript list goes through the page's own reader, part by part; its frames have no reader.
const list = await post("get_all_transcripts", {});
out.listReply = { ...list, pipe: typeof list.pipe };
const rows = [];
const [listError, listBytes] = await new Promise((resolve) => window.zelReplyPipe.read(list.pipe,
  (values) => rows.push(...values), (e, n) => setTimeout(() => resolve([e, n]), 0)));
out.listError = listError;
out.listBytes = listBytes;
out.listRows = rows.length;
out.listDigest = await digest(JSON.stringify(rows));
// The texts with every escape, compared here as well as through the digest.
const every = Array.from({ length: 31 }, (_, i) => String.fromCharCode(i + 1)).join("") +
  '"\\/ \u007f\u0080 caf\u00e9 \u2028\u2029 \uffff \ud83c\udf99 \udbff\udfff ]},[\n';
out.everyLong = rows.every((row) => row.fullText === row.id.replace("t", "text ") + every.repeat(Math.ceil((64 << 10) / every.length)));
out.everyShort = rows.every((row) => row.renderedText === every);
out.frameReader = await new Promise((resolve) => {
  const frame = document.createElement("iframe");
  frame.srcdoc = "<p>frame</p>";
  frame.onload = () => {
    resolve(typeof frame.contentWindow.zelReplyPipe);
    frame.remove();
  };
  document.body.appendChild(frame);
});
// A short reply still comes as its text.
out.short = await post("get_transcript_list", {});
return out;
