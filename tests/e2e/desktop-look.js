// Runs inside the desktop window (ZEL_SMOKE_SCRIPT): puts the library and the proofreader in the states
// whose pixels the test checks (a list control, the sticky header over scrolled text, the command
// palette, the tools drawer) and, at each, logs "smoke-shot NAME RECTS" and waits for the test's
// "FLAGS/NAME" file, written once the test has its picture. Also notes where the proofreader's chips and
// pills lie. WAV, WORDS and FLAGS are set by the test.
const post = async (cmd, args) => JSON.parse(await window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key })));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const until = async (what, fn, ms = 120000) => {
  const started = Date.now();
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() - started > ms) throw new Error(`timed out waiting for ${what}`);
    await wait(50);
  }
};
const box = (el) => {
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
};
const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
// Hands a state to the test and waits for its picture; the state settles first (the page's transitions).
async function shot(name, rectsOf) {
  await frames();
  await wait(600);
  await frames();
  console.log(`smoke-shot ${name} ${JSON.stringify(rectsOf())}`);
  for (let i = 0; i < 1200; i++) {
    try {
      await post("get_file_size", { filePath: `${FLAGS}/${name}` });
      return;
    } catch {
      await wait(100);
    }
  }
  throw new Error(`no picture of ${name}`);
}
const out = { error: null };
try {
  const id = await post("process_audio_files", {
    request: { files: [WAV], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
  });
  const text = WORDS.map((w) => w.word).join(" ");
  await post("update_transcript_data", { id, fullText: text, rawJson: JSON.stringify(WORDS), renderedText: text });
  await post("update_transcript_status", { id, status: "COMPLETED" });

  await until("the library screen", () => document.querySelector('[data-app-frame] [data-screen="Transcripts"]'));
  const filter = await until("the status filter", () => document.querySelector('select[aria-label="Status filter"]'));
  await shot("library", () => ({ select: box(filter) }));

  history.pushState({}, "", `/transcripts/${encodeURIComponent(id)}`);
  dispatchEvent(new PopStateEvent("popstate"));
  await until("the transcript", () => document.querySelector("[data-speaker-chip]"));
  const header = await until("the sticky header", () => document.querySelector("[data-app-sticky-proofreader-bar]"));
  const name = await until("the file name", () => [...document.querySelectorAll("[data-control-bar] div")].find((d) => d.textContent === WAV.split("/").pop()));
  const matter = await until("the matter toggle", () => document.querySelector('button[aria-label="Matter"]'));
  const badge = await until("the endpoint badge", () => document.querySelector("div[title^='Quarn API endpoint']"));
  const pills = await until("the header pills", () => document.querySelector('[data-testid="proofreader-pills"]'));
  await frames();
  out.matterOverName = overlaps(box(matter), box(name));
  out.badgeOverPills = [...pills.children].some((p) => overlaps(box(badge), box(p)));
  out.badgeInBar = overlaps(box(badge), box(document.querySelector("[data-navbar]")));

  // A line of the transcript lies under the header's lower edge.
  const line = await until("a transcript line", () => {
    const below = [...document.querySelectorAll("[data-proofreader-block-index] [contenteditable]")];
    return below.length > 3 ? below[2] : null;
  });
  const edge = () => header.getBoundingClientRect().bottom - 6;
  window.scrollBy(0, line.getBoundingClientRect().top + 8 - edge());
  await frames();
  await shot("header", () => {
    const h = box(header);
    return { strip: { x: h.x + 8, y: h.y + h.h - 7, w: h.w - 16, h: 5 }, line: box(line) };
  });
  window.scrollTo(0, 0);

  window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true }));
  const palette = await until("the command palette", () => document.querySelector('[role="dialog"][aria-label="Command palette"]'));
  const first = await until("a command", () => palette.querySelector("li span"));
  await shot("palette", () => ({ command: box(first) }));
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true }));
  await until("the palette closed", () => !document.querySelector('[role="dialog"][aria-label="Command palette"]'));

  const tools = await until("the tools button", () => [...document.querySelectorAll("[data-navbar] button")].find((b) => b.textContent.trim().startsWith("Tools")));
  tools.click();
  const drawer = await until("the tools drawer", () => document.querySelector('aside[aria-label="Proofreader tools"]'));
  const close = [...drawer.querySelectorAll("button")].find((b) => b.textContent.trim() === "Close");
  await shot("tools", () => ({ close: box(close) }));
} catch (e) {
  out.error = String(e && e.stack ? e.stack : e);
}
return out;
