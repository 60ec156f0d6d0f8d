// Runs inside the desktop window (ZEL_SMOKE_SCRIPT) as the journey's page side: after the test drops a
// recorder file on the window it transcribes it, opens, plays and proofreads it and exports it in every
// form, reading the database at each step. NAMES (channel names) is set by the test. Answers
// {badges, times, alerts, record} or {error, at}.
const post = async (cmd, args = {}) => {
  const r = await window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key }));
  return r === null || r === undefined ? r : JSON.parse(r);
};
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const t0 = performance.now();
const times = {};
const mark = (name) => { times[name] = Math.round(performance.now() - t0); };
let at = "start";
async function until(what, find, ms = 60000) {
  at = what;
  for (const end = performance.now() + ms; performance.now() < end; ) {
    const got = await find();
    if (got) return got;
    await wait(25);
  }
  throw new Error(`no ${what} after ${ms} ms`);
}
const $ = (sel, root = document) => root.querySelector(sel);
const buttonWith = (text, root = document, role) =>
  Array.from(root.querySelectorAll(role ? `[role="${role}"]` : "button")).find((b) => b.textContent.trim().startsWith(text));
// React reads a controlled input's value through the native setter and the input event.
function type(input, value) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}
const key = (el, k, extra = {}) => el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...extra }));
const words = (rec) => JSON.parse(rec.rawJson || "[]");
const editor = (i) => $(`[data-proofreader-block-index="${i}"] [contenteditable="true"]`);
const blockCount = () => new Set(Array.from(document.querySelectorAll("[data-proofreader-block-index]"))
  .filter((el) => el.querySelector('[contenteditable="true"]')).map((el) => el.dataset.proofreaderBlockIndex)).size;
function caretAt(el, offset) {
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  let left = offset;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (left <= n.length) {
      const r = document.createRange();
      r.setStart(n, left);
      r.collapse(true);
      getSelection().removeAllRanges();
      getSelection().addRange(r);
      return;
    }
    left -= n.length;
  }
}
// Window dialogs answered as the user would: the speaker prompt gets the new name, "open it now?" no.
const alerts = [];
window.prompt = () => "CLERK";
window.confirm = (m) => { alerts.push(m); return false; };
window.alert = (m) => { alerts.push(m); };

const badges = [];
try {
  await until("library", () => $('[data-app-frame] [data-screen="Transcripts"]'));
  if ((await post("get_all_transcripts")).length !== 0) throw new Error("the data folder is not empty");
  const settings = await post("get_user_settings");
  await post("update_user_settings", { settings: { ...settings, replicateToken: "r8_e2e" } });
  new MutationObserver(() => {
    const b = $("[data-transcript-row] [data-status-badge]");
    const t = b && b.textContent.trim();
    if (t && badges[badges.length - 1] !== t) badges.push(t);
    if (t && times.row === undefined) mark("row");
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
  window.addEventListener("drop", () => mark("drop"), true);
  console.log("smoke-mark ready");

  const dialog = await until("intake dialog", () => $('[data-dialog="process-choice"]'), 90000);
  mark("dialog");
  if (!dialog.textContent.includes("TRM 4-channel file detected.")) throw new Error(`not a recorder intake: ${dialog.textContent}`);
  buttonWith("Transcribe", dialog).click();
  const row = await until("a row", () => $("[data-transcript-row]"));
  if (times.row === undefined) mark("row");
  const id = row.getAttribute("data-transcript-row");
  await until("the end state", () => /^(Ready|Error)$/.test($("[data-status-badge]", row)?.textContent.trim() ?? ""), 300000);
  mark("completed");
  let rec = await post("get_transcript", { id });
  if (rec.status !== "COMPLETED") throw new Error(`ended ${rec.status}: ${rec.errorMessage}`);
  const transcribed = words(rec);

  // Open through the readiness gate.
  mark("open");
  Array.from(row.querySelectorAll("button")).find((b) => b.textContent.trim() === "Open").click();
  await until("the proofreader", () => location.pathname === `/transcripts/${id}` && editor(0), 120000);
  mark("editable");
  const naming = await until("the channel naming", () => $('[role="dialog"][aria-labelledby="channel-naming-title"]'), 30000);
  naming.querySelectorAll("input").forEach((input, i) => type(input, NAMES[i]));
  await frame();
  buttonWith("Continue proofreading", naming).click();
  rec = await until("the channel names stored", async () => {
    const r = await post("get_transcript", { id });
    const cfg = r.channelConfig ? JSON.parse(r.channelConfig) : [];
    return Array.isArray(cfg) && cfg.map((c) => c.label).join() === NAMES.join() ? r : null;
  });

  // Play: the element runs, the time display and the meter follow.
  const audio = await until("the audio address", () => { const a = $("audio"); return a && a.getAttribute("src") ? a : null; });
  const shown = $("[data-time-display]").textContent;
  // The media element plays only on a user's gesture: the test presses the play button with a real
  // click (window-play.js).
  await playByRealClick(audio, until, 0.5);
  const level = await until("the meter", () => { const v = Number($("[data-level-meter]")?.dataset.level); return v > 0.02 ? v : 0; }, 15000);
  await until("the time display", () => $("[data-time-display]").textContent !== shown, 15000);
  $("[data-play-button]").click();
  await until("the pause", () => audio.paused, 10000);
  const played = { time: audio.currentTime, level };

  // Edit the first paragraph's words.
  const first = editor(0);
  first.focus();
  const all = document.createRange();
  all.selectNodeContents(first);
  getSelection().removeAllRanges();
  getSelection().addRange(all);
  await frame();
  document.execCommand("insertText", false, ["Greetings", ...transcribed.slice(1).map((w) => w.word)].join(" "));
  await frame();
  first.blur();
  rec = await until("the edited word stored", async () => {
    const r = await post("get_transcript", { id });
    return words(r)[0]?.word === "Greetings" ? r : null;
  });

  // Split after the first word with Enter.
  const turns = (list) => list.filter((w, i) => i === 0 || w.speaker !== list[i - 1].speaker).length;
  const turnsBefore = turns(words(rec));
  const blocksBefore = blockCount();
  // The stored edit redraws the block, and its editor is built again a task later.
  const again = await until("the first block's editor again", () => editor(0), 10000);
  again.focus();
  caretAt(again, "Greetings ".length);
  await frame();
  key(again, "Enter");
  await until("a new block", () => blockCount() > blocksBefore, 10000);
  rec = await until("the split stored", async () => {
    const r = await post("get_transcript", { id });
    return turns(words(r)) > turnsBefore ? r : null;
  });

  // Rename the first word's speaker: a drag over its time on the mix waveform, then the menu.
  const wave = $("[data-waveform='composite']");
  const box = wave.getBoundingClientRect();
  const x = (t) => box.left + (box.width * t) / audio.duration;
  const y = box.top + box.height / 2;
  const w0 = words(rec)[0];
  const pointer = (type, t) => wave.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x(t), clientY: y, button: 0, pointerId: 1, isPrimary: true }));
  pointer("pointerdown", Math.max(0, w0.start - 0.02));
  pointer("pointermove", (w0.start + w0.end) / 2);
  pointer("pointerup", Math.min(w0.end - 0.05, w0.start + 0.4));
  await until("the selection", () => document.querySelector('[title="Q&A actions for selection"]'), 10000);
  $('[data-testid="selection-context-container"]').dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 200, clientY: 200, button: 2 }));
  const menu = await until("the selection menu", () => $('[role="menu"][aria-label="Selection actions"]'), 10000);
  buttonWith("Change speaker for selection", menu, "menuitem").click();
  rec = await until("the renamed speaker stored", async () => {
    const r = await post("get_transcript", { id });
    return words(r)[0]?.speaker === "CLERK" ? r : null;
  });
  await until("the save", () => Array.from(document.querySelectorAll("*")).some((el) => el.children.length === 0 && /^Saved \d/.test(el.textContent.trim())), 20000);

  // Exports through the native file chooser (the test answers it).
  const choose = async (...labels) => {
    for (const label of labels) {
      const item = await until(`the menu item ${label}`, () =>
        Array.from(document.querySelectorAll('[role="menuitem"], button')).find((b) => b.textContent.trim() === label), 10000);
      item.click();
      await frame();
    }
  };
  const alerted = (prefix) => until(`the message ${prefix}`, () => alerts.find((m) => m.startsWith(prefix)), 60000);
  await choose("Export", "Subtitles", "VLC + Word (.srt + .docx)");
  await alerted("Compatibility export saved.");
  await choose("Export", "Subtitles", "Export .vtt");
  await until("the vtt export", () => alerts.length >= 2, 60000);
  await choose("Export", "Export Speakers .txt");
  await alerted("Speakers .txt saved.");
  await choose("Export", "Export .zel package…");
  await alerted("Saved portable .zel package:");
  mark("exported");
  return { badges, times, alerts, played, record: await post("get_transcript", { id }) };
} catch (e) {
  return { error: String(e && e.message), at, badges, times, alerts };
}
