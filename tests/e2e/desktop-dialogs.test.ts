// The desktop window under Xvfb: the page's alert, confirm and prompt come up as the program's own
// dialogs, titled with its name, and each button gives the page the answer it chose.
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFile } = require("node:child_process");
const { freshHome, stopProcess, startXvfb, startDesktopWindow } = require("./harness.js");

const SCRIPT = `
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
for (let i = 0; i < 1200 && !document.querySelector("[data-app-frame]"); i++) await wait(100);
console.log("smoke-mark ready");
const answers = {};
answers.confirmOk = confirm("Delete the transcript Day 1?");
answers.confirmCancel = confirm("Delete the transcript Day 2?");
alert("The transcript was exported.");
answers.alerted = true;
answers.prompt = prompt("Name of the channel", "Judge");
answers.promptCancel = prompt("Name of the channel", "Clerk");
return answers;
`;

test("the page's script dialogs are the program's own, with its title and the chosen answers", async () => {
  const home = freshHome("zel-desktop-dialogs-");
  const x = await startXvfb();
  const xdo = (args) => new Promise((resolve) => {
    execFile("xdotool", args, { env: { ...process.env, DISPLAY: x.display }, timeout: 10000 }, (err, stdout) => resolve(err ? "" : String(stdout).trim()));
  });
  const names = async () => {
    const ids = (await xdo(["search", "--onlyvisible", "--name", "."])).split("\n").filter(Boolean);
    return Promise.all(ids.map(async (id) => ({ id, name: await xdo(["getwindowname", id]) })));
  };
  // The next dialog: a visible window beside the main one, whichever title it has.
  const nextDialog = async (seen) => {
    for (let i = 0; i < 600; i++) {
      const shown = (await names()).filter((w) => w.name && !seen.has(w.id));
      if (shown.length) return shown[0];
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`no dialog came up; windows: ${JSON.stringify(await names())}`);
  };
  try {
    const win = startDesktopWindow(home, x.display, SCRIPT, { timeoutMs: 480000 });
    await win.mark("ready");
    const main = (await names()).find((w) => w.name === "ZEL-II");
    assert.ok(main, JSON.stringify(await names()));
    const seen = new Set([main.id]);
    const answer = async (keys) => {
      const d = await nextDialog(seen);
      assert.equal(d.name, "ZEL-II");
      await xdo(["windowfocus", "--sync", d.id]);
      for (const k of keys) await xdo(k.startsWith("type:") ? ["type", "--delay", "20", k.slice(5)] : ["key", k]);
      for (let i = 0; i < 100 && (await names()).some((w) => w.id === d.id); i++) await new Promise((r) => setTimeout(r, 100));
      seen.add(d.id);
    };
    await answer(["Return"]);
    await answer(["Escape"]);
    await answer(["Return"]);
    await answer(["ctrl+a", "type:Witness", "Return"]);
    await answer(["Escape"]);
    const run = await win.done;
    assert.equal(run.status, 0, run.stderr.slice(-3000));
    assert.deepEqual(run.result, { confirmOk: true, confirmCancel: false, alerted: true, prompt: "Witness", promptCancel: null });
  } finally {
    await stopProcess(x.proc);
    home.remove();
  }
});
