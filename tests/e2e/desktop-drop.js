// Runs inside the desktop window (ZEL_SMOKE_SCRIPT): notes the drag events the page sees, waits for the
// intake dialog a drop opens, chooses CHOICE in it and waits for the new row of NAME in the library.
// NAME and CHOICE are set by the test.
const post = (cmd, args) => window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key }));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const t0 = performance.now();
const now = () => Math.round(performance.now() - t0);
const seen = [];
for (const n of ["dragenter", "dragleave", "drop"]) window.addEventListener(n, () => seen.push([n, now()]), true);
async function until(what, find, ms) {
  for (const end = performance.now() + ms; performance.now() < end; ) {
    const got = find();
    if (got) return got;
    await wait(20);
  }
  throw new Error(`no ${what} after ${ms} ms (seen ${JSON.stringify(seen)})`);
}
const rowOf = () =>
  Array.from(document.querySelectorAll("[data-transcript-row]")).find((r) => r.textContent.includes(NAME));
try {
  await until("library", () => document.querySelector('[data-app-frame] [data-screen="Transcripts"]'), 120000);
  console.log("smoke-mark ready");
  const dialog = await until("intake dialog", () => document.querySelector('[data-dialog="process-choice"]'), 180000);
  const opened = now();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const title = dialog.querySelector("#process-choice-title").textContent;
  const button = Array.from(dialog.querySelectorAll("button")).find((b) => b.textContent.includes(CHOICE));
  button.click();
  const chosen = now();
  await until("library row", rowOf, 120000);
  const row = now();
  const list = JSON.parse(await post("get_transcript_list", {}));
  return { seen, opened, chosen, row, title, list };
} catch (e) {
  return { seen, error: String(e && e.message) };
}
