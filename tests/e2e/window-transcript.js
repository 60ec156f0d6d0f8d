// Put in front of a desktop window script: the script's calls of the program (`post`), its waits
// (`wait`, and `until(what, test, ms)`, a poll), and `openTranscript(wav, words)`, which brings the
// recording `wav` in through intake with `words` as its finished transcript and opens it in the
// proofreader; resolves with the transcript's id.
const post = async (cmd, args) => JSON.parse(await window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args })));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (what, fn, ms = 60000) => {
  const started = Date.now();
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() - started > ms) throw new Error(`timed out waiting for ${what}`);
    await wait(50);
  }
};
async function openTranscript(wav, words) {
  const id = await post("process_audio_files", {
    request: { files: [wav], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
  });
  const text = words.map((w) => w.word).join(" ");
  await post("update_transcript_data", { id, fullText: text, rawJson: JSON.stringify(words), renderedText: text });
  await post("update_transcript_status", { id, status: "COMPLETED" });
  // The router takes a new address only once the page frame is up.
  await until("the library screen", () => document.querySelector('[data-app-frame] [data-screen="Transcripts"]'));
  history.pushState({}, "", `/transcripts/${encodeURIComponent(id)}`);
  dispatchEvent(new PopStateEvent("popstate"));
  await until("the transcript", () => document.querySelector("[data-speaker-chip]"));
  return id;
}
