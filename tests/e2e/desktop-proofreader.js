// Runs inside the desktop window (ZEL_SMOKE_SCRIPT): one proofreading session on a recording brought in
// through intake: open it, play, edit a word and wait for its save, then export subtitles through the
// native save dialog (answered by the test). WAV and WORDS are set by the test; window-transcript.js
// comes first.
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const byLabel = (label) =>
  [...document.querySelectorAll("button, [role=menuitem]")].find((e) => e.textContent.trim() === label && !e.disabled);
const out = { error: null, id: null, played: 0, pausedBySave: false, saved: null, alerts: [], warnings: [] };
for (const level of ["warn", "error"]) {
  const original = console[level];
  console[level] = (...args) => {
    out.warnings.push(args.map((a) => String(a && a.message ? a.message : a)).join(" ").slice(0, 300));
    original.apply(console, args);
  };
}
try {
  const id = await openTranscript(WAV, WORDS);
  out.id = id;

  const audio = await until("the audio address", () => {
    const el = document.querySelector("audio");
    return el && el.getAttribute("src") ? el : null;
  });
  // Playback needs a real press of the play button (window-play.js).
  const presses = await playByRealClick(audio, until, 0.3);
  if (presses > 1) out.warnings.push(`play pressed again (${presses})`);
  out.played = audio.currentTime;

  // The edit is typed again into the block's current editor when no save follows it (a script's focus
  // can miss while the window has no input focus, and the editor then never hears the text); each
  // retry is noted.
  for (let attempt = 1; ; attempt++) {
    const editor = await until("the first block's editor", () =>
      document.querySelector('[data-proofreader-plain-transcript="true"][data-proofreader-block-index="0"] [contenteditable="true"]'));
    editor.focus();
    document.execCommand("selectAll");
    document.execCommand("insertText", false, "Good evening counsel");
    // The editor applies the text in a task of its own, and a selection it then finds unfocused takes
    // the focus back: a blur in the same task as the typing would be undone, and a focused editor's
    // commit waits for the pause.
    await frames();
    editor.blur();
    // The edit's own save: the stored words hold it (a "Saved" line can still be an earlier save's,
    // the one of a pause, say).
    let stored = false;
    const started = Date.now();
    while (!stored && Date.now() - started < (attempt < 3 ? 20000 : 60000)) {
      stored = JSON.parse((await post("get_transcript", { id })).rawJson).some((w) => w.word === "evening");
      if (!stored) await wait(250);
    }
    if (!stored && attempt >= 3) throw new Error("timed out waiting for the save");
    if (stored) {
      await until("the save status", () => /Saved \d/.test(document.querySelector("[data-save-status]")?.textContent ?? ""), 20000);
      break;
    }
    out.warnings.push(`edit typed again (attempt ${attempt + 1}; focused ${document.activeElement === editor}, text "${editor.textContent.slice(0, 40)}")`);
  }
  // The save pauses playback, so that the next play resumes just before the edit.
  out.pausedBySave = await until("the pause of the save", () => audio.paused, 10000).catch(() => false);
  out.saved = JSON.parse((await post("get_transcript", { id })).rawJson).map((w) => w.word);

  // The page's questions and notices, answered as "not now" and noted.
  window.alert = (m) => void out.alerts.push(String(m));
  window.confirm = (m) => {
    out.alerts.push(String(m));
    return false;
  };
  for (const label of ["Export", "Subtitles", "Export .srt"]) (await until(label, () => byLabel(label))).click();
  await until("the subtitles saved", () => out.alerts.includes("SRT saved.\n\nOpen it now?"), 90000);
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
}
return out;
