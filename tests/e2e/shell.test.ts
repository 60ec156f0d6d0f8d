// The interface shell in headless Chromium against the browser host: routes and the page frame, the
// debug console, packages named on the command line, and the companion address switch.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const {
  appPath, freshHome, startBrowserHost, stopProcess, startCompanionFake, writeTonePackage, launchChromium, openShell, callFromPage,
} = require("./harness.js");

// The companion service's default address, shared by the native build and the interface build.
const DEFAULT_COMPANION = fs.readFileSync(path.join(__dirname, "../../companion/default_base_url.txt"), "utf8").trim();

const screen = (page, name) => page.locator(`[data-screen="${name}"]`);
const navItem = (page, label) => page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: label, exact: true });

// One browser host and one Chromium for the tests of a group; both end with the group.
function hostGroup(options = () => ({})) {
  const g = { home: null, host: null, context: null };
  test.before(async () => {
    g.home = freshHome();
    g.host = await startBrowserHost(g.home, await options(g.home));
    g.context = await launchChromium(g.home);
  });
  test.after(async () => {
    if (g.context) await g.context.close();
    await stopProcess(g.host && g.host.proc);
    if (g.home) g.home.remove();
  });
  return g;
}

test.describe("page frame", () => {
  const g = hostGroup();

  test("opens on the library and the bar moves between screens inside one frame", async () => {
    const page = await openShell(g.context, g.host);
    await screen(page, "Transcripts").waitFor();
    assert.equal(appPath(page.url()), "/transcripts");
    assert.equal(await page.title(), "ZEL-II");
    assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.className]), ["en", "dark"]);

    const frame = await page.$("[data-app-frame]");
    const sameFrame = () => page.evaluate((f) => f.isConnected && document.querySelector("[data-app-frame]") === f, frame);
    const moves = [
      { click: () => navItem(page, "Recipes").click(), path: "/recipes", screen: "Recipes", current: "Recipes" },
      { click: () => navItem(page, "Settings").click(), path: "/settings/transcripts", screen: "Transcript settings", current: "Settings" },
      { click: () => page.getByRole("button", { name: "Go to transcripts list" }).click(), path: "/transcripts", screen: "Transcripts", current: "Transcripts" },
    ];
    for (const m of moves) {
      await m.click();
      await screen(page, m.screen).waitFor();
      assert.equal(appPath(page.url()), m.path);
      assert.equal(await sameFrame(), true, `frame remounted on the way to ${m.path}`);
      assert.equal(await page.locator('nav[aria-label="Main"] [aria-current="page"]').innerText(), m.current);
    }

    // Redirects replace their own history entry; a path outside the table shows no frame.
    await page.goto(g.host.origin + g.host.base + "/settings");
    await screen(page, "Transcript settings").waitFor();
    assert.equal(new URL(page.url()).pathname, g.host.base + "/settings/transcripts");
    await page.goto(g.host.origin + g.host.base + "/no-such-screen");
    await page.locator("[data-testid=splash]").waitFor({ state: "detached" });
    assert.equal(await page.locator("[data-app-frame]").count(), 0);
    await page.close();
  });

  test("Ctrl+D opens the debug console, which keeps its lines and stays open across screens", async () => {
    const page = await openShell(g.context, g.host);
    await page.evaluate(() => {
      console.info("[zel:audio] file server OK path=/srv/a.mp3 size=10");
      console.warn("[TranscriptsList] nothing to show");
    });
    const panel = page.locator('section[aria-label="Debug Console"]');
    assert.equal(await panel.count(), 0);
    await page.keyboard.press("Control+d");
    await panel.waitFor();
    assert.match(await panel.locator("header").innerText(), /Debug Console/);
    const lines = await panel.locator("li").allInnerTexts();
    // Newest first, with the origin of each line.
    const native = lines.findIndex((l) => /\[BE\] \[info\] \[zel:audio\] file server OK path=\/srv\/a\.mp3 size=10/.test(l));
    const own = lines.findIndex((l) => /\[FE\] \[warn\] \[TranscriptsList\] nothing to show/.test(l));
    assert.ok(native >= 0 && own >= 0, lines.join("\n"));
    assert.ok(own < native, lines.join("\n"));

    await navItem(page, "Recipes").click();
    await screen(page, "Recipes").waitFor();
    assert.equal(await panel.count(), 1);
    await page.keyboard.press("Control+d");
    await panel.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Debug Console" }).waitFor();
    await page.close();
  });
});

test.describe("page behaviour in the browser", () => {
  const g = hostGroup();

  test("the navigation bar hides when the window scrolls down and returns when it scrolls up", async () => {
    const page = await openShell(g.context, g.host);
    await screen(page, "Transcripts").waitFor();
    await page.evaluate(() => {
      const tall = document.createElement("div");
      tall.style.height = "4000px";
      document.querySelector("main").append(tall);
    });
    const bar = page.locator("header[data-navbar]");
    assert.equal(await bar.getAttribute("data-hidden"), null);
    await page.mouse.move(400, 400);
    await page.mouse.wheel(0, 800);
    await page.waitForFunction(() => window.scrollY > 100);
    await page.waitForFunction(() => document.querySelector("header[data-navbar]").hasAttribute("data-hidden"));
    // The wheel scrolls smoothly: a wheel up that comes while the first scroll still runs only moves its
    // target nearer, and the page never scrolls up. Wait for it to come to rest first.
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          let last = -1;
          const check = () => (window.scrollY === last ? resolve() : ((last = window.scrollY), setTimeout(check, 150)));
          check();
        }),
    );
    await page.mouse.wheel(0, -300);
    await page.waitForFunction(() => !document.querySelector("header[data-navbar]").hasAttribute("data-hidden"));
    assert.ok(await page.evaluate(() => window.scrollY > 0));
    await page.close();
  });

  test("/favicon.ico is the program's icon", async () => {
    const page = await openShell(g.context, g.host);
    const res = await page.request.get(g.host.origin + g.host.base + "/favicon.ico");
    assert.equal(res.status(), 200);
    assert.equal(res.headers()["content-type"], "image/x-icon");
    const body = await res.body();
    assert.deepEqual([...body.subarray(0, 6)], [0, 0, 1, 0, 1, 0]);
    await page.close();
  });

  test("with reduced motion asked for, the bar's slide and the label animations end at once", async () => {
    const page = await g.context.newPage();
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.goto(g.host.url);
    await page.locator("[data-app-frame]").waitFor({ timeout: 20000 });
    const seconds = await page.evaluate(() => parseFloat(getComputedStyle(document.querySelector("header[data-navbar]")).transitionDuration));
    assert.ok(seconds < 0.001, String(seconds));
    await page.emulateMedia({ reducedMotion: "no-preference" });
    const normal = await page.evaluate(() => parseFloat(getComputedStyle(document.querySelector("header[data-navbar]")).transitionDuration));
    assert.ok(normal >= 0.3, String(normal));
    await page.close();
  });

  test("the shortcut overlay has a name and takes the focus when it opens", async () => {
    const page = await openShell(g.context, g.host);
    await screen(page, "Transcripts").waitFor();
    await page.keyboard.press("Shift+?");
    const dialog = page.getByRole("dialog", { name: "Keyboard Shortcuts" });
    await dialog.waitFor();
    assert.equal(await dialog.evaluate((d) => d === document.activeElement), true);
    await page.close();
  });
});

test.describe("packages named on the command line", () => {
  let good, missing;
  const g = hostGroup((home) => {
    good = writeTonePackage(path.join(home.dir, "hearing.zel"));
    missing = path.join(home.dir, "gone.zel");
    return { args: [good, missing, good] };
  });

  test("are handed to the page once: the good one opens, the missing one logs its error", async () => {
    const page = await g.context.newPage();
    const takes = [];
    const opens = [];
    const errors = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/ipc/take_pending_zel_open_paths")) takes.push(r.url());
      if (r.url().endsWith("/ipc/open_transcript_from_zel_package")) opens.push(JSON.parse(r.postData()).zelPath);
    });
    page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
    // The toast lives a few seconds; every status text shown is kept so a busy machine cannot miss it.
    await page.addInitScript(() => {
      window.__statusTexts = [];
      new MutationObserver(() => {
        for (const el of document.querySelectorAll('[role="status"]')) {
          const t = el.textContent || "";
          if (t && !window.__statusTexts.includes(t)) window.__statusTexts.push(t);
        }
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    await page.goto(g.host.url);
    await screen(page, "Proofreader").waitFor({ timeout: 30000 });
    const id = appPath(page.url()).match(/^\/transcripts\/([^/]+)$/)[1];
    await page.keyboard.press("Control+d");
    const failed = page.locator('section[aria-label="Debug Console"] li', { hasText: "Failed to open .zel package:" });
    await failed.waitFor();
    assert.equal(await failed.count(), 1);
    assert.match(await failed.innerText(), /\[error\] Failed to open \.zel package: .+/);

    assert.equal(errors.filter((e) => e.startsWith("Failed to open .zel package:")).length, 1, errors.join("\n"));
    // Said once, and to the user too.
    const logged = errors.find((e) => e.startsWith("Failed to open .zel package:"));
    assert.equal(logged.split("Failed to open .zel package:").length, 2, logged);
    await page.waitForFunction(() => window.__statusTexts.some((t) => t.includes("Could not open gone.zel:")), null, { timeout: 30000 });
    const shown = await page.evaluate(() => window.__statusTexts.find((t) => t.includes("Could not open gone.zel:")));
    assert.match(shown, /Could not open gone\.zel: .+/);
    // The proofreader shows the transcript the package made.
    await page.locator(`[data-screen="Proofreader"][data-transcript-id="${id}"]`).waitFor({ timeout: 30000 });
    assert.equal(takes.length, 1);
    assert.deepEqual([...opens].sort(), [good, missing].sort());
    const all = await callFromPage(page, "get_all_transcripts");
    assert.equal(all.ok, true);
    assert.deepEqual(all.body.map((t) => t.id), [id]);

    // A second load finds the list already taken and opens nothing again.
    await page.reload();
    await screen(page, "Proofreader").waitFor();
    assert.equal(takes.length, 2);
    assert.equal(opens.length, 2);
    assert.deepEqual(await callFromPage(page, "take_pending_zel_open_paths"), { ok: true, body: [] });
    assert.equal((await callFromPage(page, "get_all_transcripts")).body.length, 1);
    await page.close();
  });
});

test.describe("companion address switch", () => {
  const toast = (page, text) => page.getByRole("status").filter({ hasText: text });
  const badge = (page) => page.locator("div[title^='Quarn API endpoint (not production)']");

  test.describe("with the address from the settings", () => {
    const g = hostGroup();

    test("Ctrl+Shift+U switches to the local server and back, and the choice is kept", async () => {
      const page = await openShell(g.context, g.host);
      assert.equal(await badge(page).count(), 0);
      await page.keyboard.press("Control+Shift+U");
      await toast(page, "Quarn API → http://localhost:3000").waitFor();
      assert.equal(await badge(page).innerText(), "API: http://localhost:3000");

      await page.reload();
      await page.locator("[data-app-frame]").waitFor();
      await badge(page).waitFor();
      assert.equal(await badge(page).innerText(), "API: http://localhost:3000");

      await page.keyboard.press("Control+Shift+U");
      await toast(page, `Quarn API → ${DEFAULT_COMPANION}`).waitFor();
      await badge(page).waitFor({ state: "detached" });
      assert.deepEqual(await callFromPage(page, "quarn_get_base_url"), { ok: true, body: DEFAULT_COMPANION });
      await page.close();
    });
  });

  test.describe("with the address fixed by the environment", () => {
    let fake = null;
    const g = hostGroup(async () => {
      fake = await startCompanionFake();
      return fake ? { env: { QUARN_BASE_URL: fake.baseUrl + "/" } } : {};
    });
    test.after(() => stopProcess(fake && fake.proc));

    test("Ctrl+Shift+U reports the lock and keeps the badge", async (t) => {
      if (!fake) return t.skip("no companion fake beside the program");
      const page = await openShell(g.context, g.host);
      await badge(page).waitFor();
      assert.equal(await badge(page).innerText(), `API: ${fake.baseUrl}`);
      await page.keyboard.press("Control+Shift+U");
      await toast(page, `API URL locked by QUARN_BASE_URL env var (${fake.baseUrl})`).waitFor();
      assert.equal(await badge(page).innerText(), `API: ${fake.baseUrl}`);
      await page.close();
    });
  });
});
