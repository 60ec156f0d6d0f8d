// The recipes screen in headless Chromium against the browser host on a fresh database: the built-in
// recipes, building, checking and saving one, the default recipe and deleting it.
const test = require("node:test");
const assert = require("node:assert/strict");
const { freshHome, startBrowserHost, stopProcess, launchChromium, openShell, callFromPage } = require("./harness.js");

test.describe("recipes screen", () => {
  let home, host, context;
  test.before(async () => {
    home = freshHome();
    host = await startBrowserHost(home);
    context = await launchChromium(home);
  });
  test.after(async () => {
    if (context) await context.close();
    await stopProcess(host && host.proc);
    if (home) home.remove();
  });

  const recipe = (page, ref) => page.locator(`[data-recipe="${ref}"]`);
  const editor = (page) => page.getByRole("region", { name: "Recipe editor" });
  const addSteps = async (page, ids) => {
    for (const id of ids) await editor(page).getByLabel("Add step").selectOption(id);
  };
  const settings = async (page) => (await callFromPage(page, "get_user_settings")).body;

  test("built-ins, a recipe that fails its check, and a saved recipe made the default and deleted", async () => {
    const page = await openShell(context, host);
    await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: "Recipes", exact: true }).click();
    await page.locator('[data-screen="Recipes"]').waitFor();

    const standard = recipe(page, "standard-transcription");
    await standard.waitFor();
    assert.equal(await standard.getByRole("listitem").count(), 10);
    assert.equal(await standard.getByRole("listitem").nth(6).innerText(), "7. Transcribing with WhisperX (chunked)");
    assert.equal(await recipe(page, "default-transcription").getByRole("listitem").count(), 5);
    assert.equal(await recipe(page, "full-context-transcription").getByRole("listitem").count(), 8);
    assert.equal(await standard.getByText("Default", { exact: true }).count(), 1);

    await page.getByRole("button", { name: "New recipe" }).click();
    await editor(page).getByLabel("Name").fill("Court quick");
    await addSteps(page, ["whisperx-transcription-chunked", "multi-trm-channel-chunker", "save-transcript"]);
    await editor(page).getByRole("button", { name: "Save recipe" }).click();
    await editor(page)
      .getByText("Step 1 (Transcribing with WhisperX (chunked)) needs AudioLocation but receives AudioLocationArray")
      .waitFor();
    assert.deepEqual((await callFromPage(page, "list_saved_recipes")).body, []);
    await editor(page).getByRole("button", { name: "Cancel" }).click();

    await page.getByRole("button", { name: "New recipe" }).click();
    await editor(page).getByLabel("Name").fill("Court quick");
    await addSteps(page, [
      "multi-trm-channel-chunker",
      "chunk-manifest-to-channel-split-adapter",
      "channel-split-to-audio-location-adapter",
      "whisperx-transcription-chunked",
      "save-transcript",
    ]);
    await editor(page).getByRole("button", { name: "Save recipe" }).click();
    await page.getByText("Court quick (custom)").waitFor();
    const [saved] = (await callFromPage(page, "list_saved_recipes")).body;
    const stored = (await callFromPage(page, "get_saved_recipe", { id: saved.id })).body;
    assert.deepEqual(JSON.parse(stored.rowsJson).map((r) => r.stepId), [
      "multi-trm-channel-chunker",
      "chunk-manifest-to-channel-split-adapter",
      "channel-split-to-audio-location-adapter",
      "whisperx-transcription-chunked",
      "save-transcript",
    ]);

    // The transcript settings offer it as a default, by name, under its reference.
    const go = (to) =>
      page.evaluate((p) => {
        history.pushState(null, "", window.__ZEL_HOST__.base + p);
        dispatchEvent(new PopStateEvent("popstate"));
      }, to);
    await go("/settings/transcripts");
    const offered = page.getByLabel("Recipe").locator("option", { hasText: "Court quick (custom)" });
    await offered.waitFor({ state: "attached" });
    assert.equal(await offered.getAttribute("value"), `saved:${saved.id}`);
    await go("/recipes");
    await page.locator('[data-screen="Recipes"]').waitFor();

    const mine = recipe(page, `saved:${saved.id}`);
    await mine.getByRole("button", { name: "Set as default" }).click();
    await mine.getByText("Default", { exact: true }).waitFor();
    assert.equal((await settings(page)).defaultRecipeId, `saved:${saved.id}`);

    page.once("dialog", (d) => {
      assert.equal(d.message(), 'Delete recipe "Court quick"?');
      void d.accept();
    });
    await mine.getByRole("button", { name: "Delete" }).click();
    await mine.waitFor({ state: "detached" });
    await standard.getByText("Default", { exact: true }).waitFor();
    assert.equal((await settings(page)).defaultRecipeId, "standard-transcription");
    await page.close();
  });
});
