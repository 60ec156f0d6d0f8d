// Runs inside the desktop window (ZEL_SMOKE_SCRIPT): a word save of several megabytes posted in parts,
// as the page posts a long paced call, is stored exactly as the one whole message would store it; a
// malformed part is refused and parts whose message lacks the page key run nothing. WAV is set by
// the test.
const handler = window.webkit.messageHandlers.zel;
const key = window.__ZEL_HOST__.key;
const post = async (cmd, args) => {
  const r = await handler.postMessage(JSON.stringify({ cmd, args, key }));
  return typeof r === "string" ? JSON.parse(r) : r;
};
const inParts = async (message, size, token) => {
  let reply;
  for (let i = 0; i < message.length; i += size) {
    const mark = i + size < message.length ? "\x01" : "\x02";
    reply = await handler.postMessage(`${mark}${token}${mark}${message.slice(i, i + size)}`);
  }
  return reply;
};
const refused = async (p) => {
  try {
    await p;
    return null;
  } catch (e) {
    return String(e && e.message ? e.message : e);
  }
};
const id = await post("process_audio_files", {
  request: { files: [WAV], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
});
const words = [];
for (let i = 0; i < 40000; i++) words.push({ word: i % 7 ? "caf\u00e9" : "t\u00e9moin \ud83d\ude00 \"q\"", start: i * 0.1, end: i * 0.1 + 0.08, speaker: `S${i % 3}` });
const rawJson = JSON.stringify(words);
const text = words.map((w) => w.word).join(" ");
const args = { id, fullText: text, rawJson, renderedText: text };
const message = JSON.stringify({ cmd: "update_transcript_data", args, key });
// Parts of 1 MB, cut anywhere but inside a surrogate pair (the page never cuts one either).
const size = 1 << 20;
let reply;
for (let i = 0; i < message.length; ) {
  let j = Math.min(message.length, i + size);
  if (j < message.length && message.charCodeAt(j - 1) >= 0xd800 && message.charCodeAt(j - 1) <= 0xdbff) j--;
  const mark = j < message.length ? "\x01" : "\x02";
  reply = await handler.postMessage(`${mark}p1${mark}${message.slice(i, j)}`);
  i = j;
}
const stored = await post("get_transcript", { id });
const noKey = JSON.stringify({ cmd: "update_transcript_status", args: { id, status: "ERROR" } });
const withoutKey = await refused(inParts(noKey, 10, "p2"));
const malformed = await refused(handler.postMessage("\x01no end of the token"));
const after = await post("get_transcript", { id });
return {
  parts: Math.ceil(message.length / size),
  reply,
  same: stored.rawJson === rawJson && stored.fullText === text && stored.renderedText === text,
  storedLength: stored.rawJson.length,
  withoutKey,
  malformed,
  status: after.status,
};
