// Helpers of the scripts that run inside the desktop window; a test puts this file before its script.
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
// Brings the recording `wav` in through intake with `words` as its finished transcript and opens it in
// the proofreader; `post` sends a command and resolves with its parsed reply. Resolves with the id.
const openTranscript = async (post, wav, words) => {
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
};
// Runs `script` in a sandboxed frame (an opaque origin) and resolves with the first message it posts
// to its parent.
const inSandboxedFrame = (script) => new Promise((resolve) => {
  const frame = document.createElement("iframe");
  frame.sandbox = "allow-scripts";
  frame.srcdoc = `<script>${script}<\/script>`;
  window.addEventListener("message", function on(e) {
    if (e.source !== frame.contentWindow) return;
    window.removeEventListener("message", on);
    frame.remove();
    resolve(e.data);
  });
  document.body.appendChild(frame);
});
