// Runs inside the desktop window (ZEL_SMOKE_SCRIPT), after window-common.js: the text-cleanup preview of
// a recipe whose pattern backtracks without end on the transcript's text. WAV and WORDS are set by the
// test. Measures, from
// the palette's command that opens the panel (whose preview starts the worker), the time until the
// preview gives its verdict and the longest the page's own thread was held meanwhile.
const post = async (cmd, args) => JSON.parse(await window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key })));
const out = { error: null };
try {
  const settings = await post("get_user_settings", {});
  const now = new Date().toISOString();
  const recipe = { id: "recipe-backtrack", name: "Backtracks", createdAt: now, updatedAt: now,
    steps: [{ id: "s1", pattern: "(a|aa)+b", replacement: "" }] };
  await post("update_user_settings", { settings: { ...settings, regexRecipesJson: JSON.stringify([recipe]) } });
  await openTranscript(post, WAV, WORDS);
  await wait(500);
  document.body.focus();
  document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true }));
  const command = await until("the palette's cleanup command", () => document.querySelector('[data-command-id="open-text-cleanup"]'));
  // The page's thread is held when these ticks come late.
  let last = performance.now();
  let longest = 0;
  const tick = setInterval(() => {
    const t = performance.now();
    longest = Math.max(longest, t - last);
    last = t;
  }, 5);
  const verdictOf = () => {
    const status = document.querySelector('[role="status"]');
    if (status && status.textContent.includes("Preview stopped")) return "stopped";
    const steps = document.querySelector('[aria-label="Recipe steps"]');
    if (steps && /\d+ match/.test(steps.textContent)) return steps.textContent.trim();
    return null;
  };
  // The moments the panel shows the recipe (its preview starts then) and the verdict is drawn, not
  // the next poll's.
  let panelAt = null;
  let verdictAt = null;
  const watch = new MutationObserver(() => {
    if (panelAt === null && document.querySelector('[aria-label="Recipe steps"]')) panelAt = performance.now();
    if (verdictAt === null && verdictOf()) verdictAt = performance.now();
  });
  watch.observe(document.body, { subtree: true, childList: true, characterData: true });
  const started = performance.now();
  command.click();
  const verdict = await until("the preview's verdict", verdictOf, 20000);
  watch.disconnect();
  out.verdictMs = Math.round((verdictAt ?? performance.now()) - started);
  out.fromPanelMs = panelAt === null ? null : Math.round((verdictAt ?? performance.now()) - panelAt);
  clearInterval(tick);
  out.longestHeldMs = Math.round(longest);
  out.verdict = verdict;
  out.selected = document.querySelector('[role="combobox"], select')?.value ?? null;
  out.applyDisabled = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Apply recipe")?.disabled ?? null;
} catch (e) {
  out.error = e && e.message !== undefined ? `${e.message} ${e.stack || ""}` : String(e);
}
return out;
