// Runs inside the desktop window (ZEL_SMOKE_SCRIPT), after window-common.js: opens a transcript of
// WAV in the proofreader and types session notes, a character every TYPE_GAP_MS (so the notes' autosave
// never comes), telling the test each text before it is typed ("smoke-mark typing N TEXT"), until the
// window asks the page to finish before closing. It never finishes: the test closes the window.
const post = async (cmd, args) => JSON.parse(await window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key })));
try {
  const id = await openTranscript(post, WAV, [
    { word: "Good", start: 0.1, end: 0.5, speaker: "Judge", tokenOrigin: "whisperx" },
    { word: "morning", start: 0.5, end: 1.0, speaker: "Judge", tokenOrigin: "whisperx" },
  ]);
  console.log(`smoke-mark opened ${id}`);
  (await until("the tools button", () => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Tools"))).click();
  const notes = () =>
    [...document.querySelectorAll("label")].find((l) => l.textContent.startsWith("Session notes"))?.querySelector("textarea");
  await until("the notes field", notes);
  // The field's own setter and an input event: what the page hears when the user types a character.
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
  // The typing stops when the window asks the page to finish (a user who closes the window has
  // stopped typing); the page's own answer is what the window waits for.
  let closing = false;
  const finish = window.zelFinishBeforeClose;
  window.zelFinishBeforeClose = () => {
    closing = true;
    return finish();
  };
  let typed = "Notes before closing";
  for (let n = 1; !closing; n++) {
    // Told before it is typed, so that whatever text the page holds has been told.
    console.log(`smoke-mark typing ${n} ${typed}`);
    const field = notes();
    setValue.call(field, typed);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await until("the typed text", () => notes()?.value === typed, 5000);
    await wait(TYPE_GAP_MS);
    if (closing) break;
    typed += String.fromCharCode(97 + (n % 26));
  }
} catch (e) {
  console.log(`smoke-mark failed ${String(e && e.message ? e.message : e)}`);
}
// (Held from the window, so that the engine does not collect it and end the script.)
await new Promise((r) => (window.neverFinished = r));
