// The settings pages and the account page in headless Chromium against the browser host: saving and
// reloading both settings pages, clearing the local database, and linking against the companion fake.
const test = require("node:test");
const assert = require("node:assert/strict");
const {
  freshHome, startBrowserHost, stopProcess, startCompanionFake, launchChromium, openShell, callFromPage, until: pollUntil,
} = require("./harness.js");

function hostGroup(options = async () => ({})) {
  const g = { home: null, host: null, context: null };
  test.before(async () => {
    g.home = freshHome();
    g.host = await startBrowserHost(g.home, await options());
    g.context = await launchChromium(g.home);
  });
  test.after(async () => {
    if (g.context) await g.context.close();
    await stopProcess(g.host && g.host.proc);
    if (g.home) g.home.remove();
  });
  return g;
}

// Answers every alert and confirmation with yes and keeps their texts.
function answerDialogs(page) {
  const seen = [];
  page.on("dialog", (d) => {
    seen.push(d.message());
    d.accept();
  });
  return seen;
}

// Opens a settings page through the bar and the side navigation, without another page load.
async function openSettings(page, label) {
  await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: "Settings", exact: true }).click();
  if (label !== "Transcripts") await sideNav(page, label);
}

const until = (what, check, timeout = 20000) => pollUntil(what, check, timeout, { every: 100 });

let fake = null;
const g = hostGroup(async () => {
  fake = await startCompanionFake();
  return fake ? { env: { QUARN_BASE_URL: fake.baseUrl } } : {};
});
test.after(() => stopProcess(fake && fake.proc));

// Moves inside the page through the settings side navigation, without a reload.
const sideNav = (page, label) => page.getByRole("navigation", { name: "Settings" }).getByRole("link", { name: label, exact: true }).click();

test.describe("settings pages", () => {

  test("both pages save their own fields, and a reload shows what was saved", async () => {
    const page = await openShell(g.context, g.host);
    const dialogs = answerDialogs(page);
    await openSettings(page, "Transcripts");
    const recipe = page.getByRole("combobox", { name: "Recipe" });
    const segment = page.getByLabel("Segment length (seconds)");
    const saveTranscript = page.getByRole("button", { name: "Save settings", exact: true });
    await until("the first read", () => saveTranscript.isEnabled());
    await recipe.selectOption({ label: "Full context transcription" });
    await segment.fill("");
    await segment.pressSequentially("1200");
    await page.getByLabel(/Blank line between speaker blocks/).check();
    await saveTranscript.click();
    await until("the saved alert", () => dialogs.includes("Transcript settings saved"));

    await sideNav(page, "User");
    const saveUser = page.getByRole("button", { name: "Save Settings", exact: true });
    await until("the first read", () => saveUser.isEnabled());
    await page.getByLabel("Email").fill("clerk@court.example");
    await page.getByLabel("Replicate API Token").fill("r8_e2e_token");
    await saveUser.click();
    await until("the saved alert", () => dialogs.includes("Settings saved"));

    await page.reload();
    await page.locator("[data-app-frame]").waitFor();
    await until("the stored e-mail", async () => (await page.getByLabel("Email").inputValue()) === "clerk@court.example");
    assert.equal(await page.getByLabel("Replicate API Token").inputValue(), "r8_e2e_token");
    await sideNav(page, "Transcripts");
    await until("the stored recipe", async () => (await recipe.inputValue()) === "full-context-transcription");
    assert.equal(await segment.inputValue(), "1200");
    assert.equal(await page.getByLabel(/Blank line between speaker blocks/).isChecked(), true);

    const stored = await callFromPage(page, "get_user_settings");
    assert.equal(stored.ok, true);
    assert.equal(stored.body.email, "clerk@court.example");
    assert.equal(stored.body.segmentSeconds, 1200);
    assert.equal(stored.body.defaultRecipeId, "full-context-transcription");
    await page.close();
  });

  test("Clear DB empties the local database after the confirmation", async () => {
    const page = await openShell(g.context, g.host);
    const dialogs = answerDialogs(page);
    await callFromPage(page, "save_setting", { key: "e2e.marker", value: "1" });
    await openSettings(page, "User");
    await page.getByRole("button", { name: "Clear DB" }).click();
    await until("the cleared alert", () => dialogs.includes("Local database cleared successfully."));
    assert.match(dialogs[0], /^This will permanently delete all local database data/);
    assert.deepEqual(await callFromPage(page, "get_setting", { key: "e2e.marker" }), { ok: true, body: null });
    const settings = await callFromPage(page, "get_user_settings");
    assert.equal(settings.body.email, null);
    await page.close();
  });
});

test.describe("account page", () => {
  test("links the device against the companion, stores its key, shows the status and syncs", async (t) => {
    if (!fake) return t.skip("no companion fake beside the program");
    const page = await openShell(g.context, g.host);
    await openSettings(page, "Account");
    await page.getByText("Not connected to Quarn").waitFor();
    // The address fixed by the environment survives the page's reset of stored overrides.
    const host = new URL(fake.baseUrl).host;
    await page.getByText(`Connect this desktop app to your production ${host} account to sync transcripts.`).waitFor();
    assert.deepEqual(await callFromPage(page, "quarn_get_base_url"), { ok: true, body: fake.baseUrl });
    await page.getByRole("button", { name: "Connect Account" }).click();
    await page.getByText("Approve in your browser").waitFor();
    await page.getByText("Browser didn't open? Enter this code manually").click();
    await page.getByTitle("Click to copy").getByText("ABCD-1234").waitFor();
    await page.getByText("Connected to Quarn").waitFor({ timeout: 20000 });
    const box = page.getByLabel("Account status");
    assert.match(await box.innerText(), /Team members\s*1/);
    assert.match(await box.innerText(), /Org\s*Fake/);
    assert.deepEqual(await callFromPage(page, "quarn_get_api_key"), { ok: true, body: "qk_fake_key" });
    // The forced sync after linking records its time.
    await until("the first-sync marker", async () => (await callFromPage(page, "get_setting", { key: "quarn.initialSyncAt" })).body);

    await page.getByRole("button", { name: "Disconnect this device" }).click();
    await page.getByText("Not connected to Quarn").waitFor();
    assert.deepEqual(await callFromPage(page, "quarn_get_api_key"), { ok: true, body: null });
    await page.close();
  });
});
