// Runs inside the desktop window (ZEL_SMOKE_SCRIPT): opens a transcript in the proofreader, types a
// word at the end of its first paragraph key by key, the last key together with the blur, and waits
// for the save. WAV and WORDS are set by the test.
const post = async (cmd, args) => {
  const r = await window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key }));
  return typeof r === "string" ? JSON.parse(r) : r;
};
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, probe, ms = 60000) {
  for (const end = Date.now() + ms; Date.now() < end; await wait(50)) {
    const v = await probe();
    if (v) return v;
  }
  throw new Error(`timed out waiting for ${what}`);
}
const id = await post("process_audio_files", {
  request: { files: [WAV], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
});
const text = WORDS.map((w) => w.word).join(" ");
await post("update_transcript_data", { id, fullText: text, rawJson: JSON.stringify(WORDS), renderedText: text });
await post("update_transcript_status", { id, status: "COMPLETED" });
window.history.pushState({}, "", `/transcripts/${encodeURIComponent(id)}`);
window.dispatchEvent(new PopStateEvent("popstate"));
const ce = await until("the first paragraph editor", () =>
  document.querySelector('[data-proofreader-plain-transcript="true"][data-proofreader-block-index="0"] [contenteditable="true"]'));
await until("its words", () => ce.innerText.trim() === "Good morning counsel");
ce.focus();
// The caret at the end of the paragraph, as a click after its last word leaves it.
const sel = window.getSelection();
const r = document.createRange();
r.selectNodeContents(ce);
r.collapse(false);
sel.removeAllRanges();
sel.addRange(r);
await wait(100);
// The editor hears each key as the web view's own text input.
for (const ch of " please") {
  document.execCommand("insertText", false, ch);
  await wait(60);
}
document.execCommand("insertText", false, "!");
// The editor applies the text in a task of its own and then takes the focus back if it has gone: the
// blur must come after that, as a person's would.
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
ce.blur();
const stored = await until("the save", async () => {
  const rec = await post("get_transcript", { id });
  const words = JSON.parse(rec.rawJson || "[]");
  return words.some((w) => w.word === "please!") ? words : null;
});
// The paragraph as shown once the page has taken the saved words back (its editor may be a new one).
const first = () => document.querySelector('[data-proofreader-plain-transcript="true"][data-proofreader-block-index="0"] [contenteditable="true"]');
const shown = await until("the saved words on screen", () => first()?.innerText.trim().endsWith("please!") && first().innerText.trim(), 10000).catch(() => first()?.innerText.trim() ?? null);
return { stored: stored.map((w) => w.word), shown, agent: navigator.userAgent };
