// Runs inside the desktop window (ZEL_SMOKE_SCRIPT) for bench/journey.js. MODE "drop": waits for a
// dropped recorder file, transcribes it and opens it; MODE "open": waits for a dropped package to open.
// Then both time: open to the first editable paragraph, a seek to sound (a click on the overview),
// keystrokes (after a click into a paragraph on screen), a save, and (drop)
// the package export. Marks "ready" before the drop and "measured" once done (the bench samples memory
// then). Answers {times, keys, ...} in milliseconds or {error, at}.
// A reply of many megabytes (a long transcript) comes as the address of its text, read once; a list
// read in parts comes as lines of its elements.
const post = async (cmd, args = {}) => {
  const r = await window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key }));
  if (r && typeof r === "object" && typeof r.stream === "string") {
    const text = await (await fetch(r.stream, { cache: "no-store" })).text();
    return r.parts ? JSON.parse(`[${text.split("\n").filter((l) => l.length > 0).join(",")}]`) : JSON.parse(text);
  }
  return r === null || r === undefined ? r : JSON.parse(r);
};
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const now = () => performance.now();
const times = {};
let at = "start";
async function until(what, find, ms = 600000, every = 10) {
  at = what;
  for (const end = now() + ms; now() < end; ) {
    const got = await find();
    if (got) return got;
    await wait(every);
  }
  throw new Error(`no ${what} after ${ms} ms`);
}
const $ = (sel, root = document) => root.querySelector(sel);
const editor = (i) => $(`[data-proofreader-block-index="${i}"] [contenteditable="true"]`);
const alerts = [];
window.prompt = () => "";
window.confirm = (m) => { alerts.push(m); return false; };
window.alert = (m) => { alerts.push(m); };
// Puts the caret at the end of an element's last text, where a user's typing lands.
function caretAtEnd(el) {
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  let last = null;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) last = n;
  const r = document.createRange();
  r.setStart(last, last.length);
  r.collapse(true);
  getSelection().removeAllRanges();
  getSelection().addRange(r);
}
// Where a user would click to type: a paragraph editor on screen, the point at the end of its last
// line that is in view and not under the page's fixed headers (the element there is the editor).
function typingSpot() {
  const active = $("[data-proofreader-active-word]")?.closest("[data-proofreader-block-index]")?.querySelector('[contenteditable="true"]');
  const middle = innerHeight / 2;
  const all = Array.from(document.querySelectorAll('[data-proofreader-block-index] [contenteditable="true"]'));
  const mid = (el) => { const r = el.getBoundingClientRect(); return Math.abs((r.top + r.bottom) / 2 - middle); };
  const candidates = [...(active ? [active] : []), ...all.sort((a, b) => mid(a) - mid(b))];
  for (const ce of candidates) {
    const range = document.createRange();
    range.selectNodeContents(ce);
    const lines = Array.from(range.getClientRects()).filter((r) => r.width > 4 && r.top >= 0 && r.bottom <= innerHeight);
    for (const r of lines.reverse()) {
      const x = Math.round(r.right - 2);
      const y = Math.round(r.top + r.height / 2);
      if (ce.contains(document.elementFromPoint(x, y))) return { ce, x, y };
    }
  }
  return null;
}
const p95 = (list) => { const s = [...list].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * 0.95))]; };

try {
  await until("library", () => $('[data-app-frame] [data-screen="Transcripts"]'), 120000);
  const settings = await post("get_user_settings");
  await post("update_user_settings", { settings: { ...settings, replicateToken: "r8_bench" } });
  let dropAt = null;
  window.addEventListener("drop", () => { dropAt = now(); }, true);
  let id;
  console.log("smoke-mark ready");
  if (MODE === "drop") {
    const dialog = await until("intake dialog", () => $('[data-dialog="process-choice"]'));
    times.dropToDialog = now() - (dropAt ?? now());
    Array.from(dialog.querySelectorAll("button")).find((b) => b.textContent.trim().startsWith("Transcribe")).click();
    const row = await until("a row", () => $("[data-transcript-row]"), 600000, 1);
    times.dropToRow = now() - (dropAt ?? now());
    id = row.getAttribute("data-transcript-row");
    await until("Completed", () => /^(Ready|Error)$/.test($("[data-status-badge]", row)?.textContent.trim() ?? ""), 3600000, 50);
    times.dropToCompleted = now() - (dropAt ?? now());
    const rec = await post("get_transcript", { id });
    if (rec.status !== "COMPLETED") throw new Error(`ended ${rec.status}: ${rec.errorMessage}`);
    const began = now();
    Array.from(row.querySelectorAll("button")).find((b) => b.textContent.trim() === "Open").click();
    await until("the first editable paragraph", () => location.pathname === `/transcripts/${id}` && editor(0), 600000, 1);
    times.openToEditable = now() - began;
  } else {
    // A dropped package is imported into the library; its row opens it.
    const row = await until("the imported row", () => $("[data-transcript-row]"), 1800000, 5);
    times.dropToRow = now() - (dropAt ?? now());
    id = row.getAttribute("data-transcript-row");
    await until("the imported words", async () => (await post("get_transcript", { id })).rawJson, 1800000, 100);
    times.dropToImported = now() - (dropAt ?? now());
    const began = now();
    Array.from(row.querySelectorAll("button")).find((b) => b.textContent.trim() === "Open").click();
    await until("the first editable paragraph", () => location.pathname === `/transcripts/${id}` && editor(0), 600000, 1);
    times.openToEditable = now() - began;
  }
  // The page's main thread in the seconds after the first paragraph, while the media start: the
  // longest time it was away and the sum of its absences over 50 ms.
  {
    const stalls = [];
    let last = now();
    for (const end = last + 5000; now() < end; ) {
      await new Promise((r) => setTimeout(r, 0));
      const t = now();
      if (t - last > 50) stalls.push(t - last);
      last = t;
    }
    times.mediaStartLongest = stalls.length ? Math.max(...stalls) : 0;
    times.mediaStartStalled = stalls.reduce((a, b) => a + b, 0);
  }
  const naming = $('[role="dialog"][aria-labelledby="channel-naming-title"]');
  if (naming) Array.from(naming.querySelectorAll("button")).find((b) => b.textContent.includes("Skip")).click();

  // Seek to sound, as a user seeks: a real click on the recording's overview at 80 % of its width
  // (the bench clicks where the "seek-at" line says), through the shared playhead, until the element
  // plays past where the seek took it. Timed from the click's own time stamp. A failure here is
  // reported and the other figures still taken.
  try {
    const audio = await until("the audio", () => { const a = $("audio"); return a && a.getAttribute("src") && a.readyState >= 1 ? a : null; }, 120000);
    // Media plays only on a user's gesture: the bench clicks the play button where this line says.
    const box = $("[data-play-button]").getBoundingClientRect();
    console.log(`smoke-mark play-at ${Math.round(box.left + box.width / 2)} ${Math.round(box.top + box.height / 2)}`);
    await until("playback", () => audio.currentTime > 0.2, 60000);
    const overview = await until("the overview", () => $("[data-mini-overview]"), 60000);
    overview.scrollIntoView({ block: "center" });
    await frame();
    let clickedAt = null;
    let target = null;
    // The event's own time stamp counts from the page's time origin, as now() does; an engine that
    // gave wall-clock time would be read at the handler instead.
    overview.addEventListener("click", (e) => {
      if (e.isTrusted) clickedAt = Math.abs(e.timeStamp - now()) < 10000 ? e.timeStamp : now();
    }, { capture: true, once: true });
    audio.addEventListener("seeking", () => { if (clickedAt !== null && target === null) target = audio.currentTime; });
    const r = overview.getBoundingClientRect();
    console.log(`smoke-mark seek-at ${Math.round(r.left + r.width * 0.8)} ${Math.round(r.top + r.height / 2)}`);
    await until("the click on the overview", () => clickedAt !== null, 30000, 1);
    await until("sound after the seek", () => target !== null && !audio.seeking && !audio.paused && audio.currentTime > target + 0.05, 30000, 1);
    times.seekToSound = now() - clickedAt;
    $("[data-play-button]").click();
    await until("the pause", () => audio.paused, 10000);
  } catch (e) {
    times.seekError = String(e && e.message);
  }

  // Keys into a plain editable laid over the same page: what this window takes to show any
  // typed letter here, the editor's work aside.
  {
    const plain = document.createElement("div");
    plain.contentEditable = "true";
    plain.textContent = "the witness said that she was at home on Tuesday evening and ".repeat(5);
    plain.style.cssText = "position:fixed;left:16px;top:320px;width:600px;z-index:99999;background:#222;color:#eee";
    document.body.appendChild(plain);
    plain.focus();
    caretAtEnd(plain);
    await frame();
    const plainKeys = [];
    for (let i = 0; i < KEYS; i++) {
      const t = now();
      document.execCommand("insertText", false, "a");
      await frame();
      plainKeys.push(now() - t);
    }
    plain.remove();
    times.plainKeystrokeP95 = p95(plainKeys);
  }
  // Keystrokes: an insertion into a paragraph on screen until the next painted frame. After the
  // seek the view shows the seek's place and has given the far blocks' editors up (the first
  // paragraph of a long transcript is no longer in the page), so the bench types as a user would
  // there: a real click at the end of the last line on screen of the paragraph holding the
  // playhead's word (else of the one nearest the middle), then the keys at the paragraph's end.
  const spot = await until("an editable paragraph on screen", () => typingSpot(), 30000, 20);
  let clicked = false;
  spot.ce.addEventListener("click", (e) => { if (e.isTrusted) clicked = true; }, { capture: true, once: true });
  console.log(`smoke-mark type-at ${spot.x} ${spot.y}`);
  await until("the click into the paragraph", () => clicked && document.activeElement === spot.ce, 30000, 5);
  const ce = spot.ce;
  caretAtEnd(ce);
  await frame();
  // The window's own frame cadence with nothing to do, for reading the keystroke figure against.
  const idle = [];
  for (let i = 0, t = now(); i < 60; i++) {
    await frame();
    idle.push(now() - t);
    t = now();
  }
  times.idleFrameP50 = [...idle].sort((a, b) => a - b)[30];
  times.idleFrameP95 = p95(idle);
  const keys = [];
  const handlers = [];
  for (let i = 0; i < KEYS; i++) {
    const t = now();
    ce.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true, cancelable: true }));
    document.execCommand("insertText", false, "a");
    handlers.push(now() - t);
    await frame();
    keys.push(now() - t);
  }
  times.keystrokeP95 = p95(keys);
  times.keystrokeHandlerP95 = p95(handlers);
  // Save: the main thread's share of committing the edit (the blur's own work and the frame after it).
  // The page's save line (in the header, or the file name's title when compact) tells when the save has
  // gone through; the record is read once then. Reading the whole record every few milliseconds until
  // it held the edit left a dozen copies of a long transcript in the page's memory, uncollected yet
  // when the memory below was sampled, and the figure was mostly the bench's own reads.
  const saveLine = () => {
    const line = $("[data-save-status]");
    if (line) return line.textContent;
    return Array.from(document.querySelectorAll("[data-control-bar] [title]"), (e) => e.title).find((t) => t.includes(" · ")) ?? "";
  };
  let sawSaving = false;
  const watch = new MutationObserver(() => { if (saveLine().includes("Saving")) sawSaving = true; });
  watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["title"] });
  const saveBegan = now();
  ce.blur();
  const sync = now() - saveBegan;
  await frame();
  times.saveMainThread = now() - saveBegan;
  times.saveSync = sync;
  let lastRead = now();
  const stored = await until("the save", async () => {
    const line = saveLine();
    if (sawSaving && line.includes("Saving")) return null;
    // Without the line (another layout), a slow poll.
    if (now() - lastRead < (sawSaving && /Saved/.test(line) ? 50 : 1000)) return null;
    lastRead = now();
    const rec = await post("get_transcript", { id });
    return rec.rawJson && rec.rawJson.includes("aaaa") ? rec : null;
  }, 120000, 5);
  watch.disconnect();
  times.saveToStored = now() - saveBegan;
  const wordCount = JSON.parse(stored.rawJson).length;

  if (MODE === "drop") {
    const choose = async (...labels) => {
      for (const label of labels) {
        const item = await until(`menu item ${label}`, () =>
          Array.from(document.querySelectorAll('[role="menuitem"], button')).find((b) => b.textContent.trim() === label), 10000);
        item.click();
        await frame();
      }
    };
    const began = now();
    await choose("Export", "Export .zel package…");
    const msg = await until("the package", () => alerts.find((m) => m.startsWith("Saved portable .zel package:")), 600000, 5);
    times.packageExport = now() - began;
    times.packagePath = msg.split("\n")[1];
  }
  console.log("smoke-mark measured");
  await wait(4000);
  return { times, keys, wordCount };
} catch (e) {
  console.log("smoke-mark measured");
  return { error: String(e && e.message), at, times };
}
