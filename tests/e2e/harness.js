// Shared helpers of the end-to-end tests: the program under test, temporary homes, the browser host.
const { spawn, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");

const ZEL_BIN = process.env.ZEL_BIN || path.resolve(__dirname, "../../build/test/zel-ii");

// Polls `probe` until it answers a value that `accept` takes (any truthy value by default), waiting
// `every` ms between tries, and answers that value; rejects after `ms` naming `what` (and, with an
// `accept`, the last value seen).
async function until(what, probe, ms = 60000, { every = 200, accept } = {}) {
  const end = Date.now() + ms;
  for (;;) {
    const last = await probe();
    if (accept ? accept(last) : last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${accept ? `: last ${JSON.stringify(last)}` : ""}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// A fresh folder used as HOME, APPDATA and TMPDIR of one program run.
function freshHome(prefix = "zel-e2e-") {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  return {
    dir,
    env: {
      ...process.env,
      HOME: dir,
      APPDATA: path.join(dir, "appdata"),
      XDG_DATA_HOME: path.join(dir, "data"),
      XDG_CONFIG_HOME: path.join(dir, "config"),
      XDG_CACHE_HOME: path.join(dir, "cache"),
      TMPDIR: dir,
      // A free port for the loopback file server, so that runs side by side never share one.
      ZEL_FILE_SERVER_PORT: "0",
      ASAN_OPTIONS: "detect_leaks=0",
    },
    remove() { fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

// Starts `zel-ii --serve` (with `args` after it, `env` over the home's, in `cwd`) and resolves with
// {url, origin, token, base, proc} once the address line is out; the page's own addresses lie under
// origin + base.
function startBrowserHost(home, { args = [], env = {}, cwd = undefined } = {}) {
  const proc = spawn(ZEL_BIN, ["--serve", ...args], { env: { ...home.env, ...env }, cwd, stdio: ["ignore", "pipe", "pipe"] });
  // Log lines written before the host is up may come first; the address is the first line that is one.
  return lineOf(proc, "browser host", (l) => /^http:\/\//.test(l)).then((line) => {
    const url = new URL(line);
    const token = url.searchParams.get("token");
    return { url: line, origin: url.origin, token, base: "/t/" + token, proc };
  });
}

// Resolves with the first line of a started process's output that `wanted` accepts; when the process
// ends or stays silent it is stopped and the promise rejects.
function lineOf(proc, what, wanted = () => true) {
  let stderr = "";
  let seen = "";
  proc.stderr.on("data", (d) => { stderr += d; });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: proc.stdout });
    const fail = (why) => {
      clearTimeout(timer);
      lines.close();
      stopProcess(proc).then(() => reject(new Error(`${what} ${why}\nstdout:\n${seen}\nstderr:\n${stderr}`)));
    };
    const timer = setTimeout(() => fail("printed no address"), 30000);
    proc.once("exit", (code) => fail(`ended (${code})`));
    const onLine = (line) => {
      seen += line + "\n";
      if (!wanted(line)) return;
      clearTimeout(timer);
      lines.off("line", onLine);
      proc.removeAllListeners("exit");
      resolve(line.trim());
    };
    lines.on("line", onLine);
  });
}

// Ends a started process and waits until it is gone (SIGKILL when SIGTERM is not enough).
function stopProcess(proc) {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const hard = setTimeout(() => proc.kill("SIGKILL"), 5000);
    proc.once("exit", () => { clearTimeout(hard); resolve(); });
    proc.kill("SIGTERM");
  });
}

// The loopback fake of the companion service, built beside the program; resolves with {baseUrl, proc},
// or with null when that build has no fake.
function startCompanionFake() {
  const bin = process.env.ZEL_COMPANION_FAKE ||
    path.join(path.dirname(ZEL_BIN), "zel-companion-fake");
  if (!fs.existsSync(bin)) return Promise.resolve(null);
  const proc = spawn(bin, [], { stdio: ["ignore", "pipe", "pipe"] });
  return lineOf(proc, "companion fake", (l) => /^http:\/\//.test(l)).then((baseUrl) => ({ baseUrl, proc }));
}

// The loopback fake of the prediction service, built beside the program, started with `args`; resolves
// with {baseUrl, proc}, or with null when that build has no fake.
function startPredictionFake(args = []) {
  const bin = process.env.ZEL_PREDICTION_FAKE ||
    path.join(path.dirname(ZEL_BIN), "zel-prediction-fake");
  if (!fs.existsSync(bin)) return Promise.resolve(null);
  const proc = spawn(bin, args, { stdio: ["pipe", "pipe", "pipe"] });
  return lineOf(proc, "prediction fake", (l) => /^http:\/\//.test(l)).then((baseUrl) => ({ baseUrl, proc }));
}

// Writes a zip archive of stored (uncompressed) entries: [{name, data}] with data a string or Buffer.
function writeStoredZip(file, entries) {
  const zlib = require("node:zlib");
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name, "utf8");
    const data = Buffer.isBuffer(e.data) ? e.data : Buffer.from(e.data, "utf8");
    const crc = zlib.crc32(data) >>> 0;
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // names in UTF-8
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(name.length, 26);
    locals.push(local, name, data);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, name);
    offset += local.length + name.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  fs.writeFileSync(file, Buffer.concat([...locals, dir, end]));
}

// Writes `file`, a package of one second of tone and an empty transcript, as the program's export
// writes them.
function writeTonePackage(file) {
  const audio = `${file}.tone.mp3`;
  const made = spawnSync("ffmpeg", ["-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "1", audio]);
  if (made.status !== 0) throw new Error(`ffmpeg could not make the tone: ${made.stderr}`);
  const original = "/recordings/hearing.mp3";
  writeStoredZip(file, [
    {
      name: "manifest.json",
      data: JSON.stringify({
        kind: "zel-transcript", version: 2, createdAt: "2026-01-01T00:00:00Z", primaryAudioOriginalPath: original,
        assets: [{ originalPath: original, entryPath: "assets/hearing.mp3", fileName: "hearing.mp3" }],
      }),
    },
    { name: "transcript.json", data: JSON.stringify({ version: 2, audioPath: original, words: [], paragraphs: [] }) },
    { name: "assets/hearing.mp3", data: fs.readFileSync(audio) },
  ]);
  fs.rmSync(audio, { force: true });
  return file;
}

const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

// Chromium from the system with a fresh profile folder; `extraArgs` add switches (say, the autoplay policy).
async function launchChromium(home, extraArgs = []) {
  const { chromium } = require("playwright-core");
  const profile = fs.mkdtempSync(path.join(home.dir, "profile-"));
  return chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [...CHROMIUM_ARGS, ...extraArgs],
  });
}

// Opens the page of a browser host and waits until the splash has given way to the page frame.
async function openShell(context, host) {
  const page = await context.newPage();
  const res = await page.goto(host.url);
  if (res.status() !== 200) throw new Error(`page answered ${res.status()}`);
  await page.locator("[data-app-frame]").waitFor({ timeout: 20000 });
  return page;
}

// The page's route in a browser host's address: the path without the token's folder.
function appPath(address) {
  return new URL(address).pathname.replace(/^\/t\/[0-9a-f]{32}(?=\/|$)/, "") || "/";
}

// A command call from inside the page, through the browser host's own endpoint.
function callFromPage(page, name, args = {}) {
  return page.evaluate(async ([n, a]) => {
    const res = await fetch(window.__ZEL_HOST__.base + "/ipc/" + encodeURIComponent(n), { method: "POST", body: JSON.stringify(a) });
    return res.json();
  }, [name, args]);
}

// An X server of its own (Xvfb on a display number no other server holds, so runs side by side never
// share one; low numbers are left to the machine's own servers); resolves with {display, proc}. End it
// with stopProcess(x.proc).
async function startXvfb(screen = "1600x1000x24") {
  for (let n = 200 + (process.pid % 500), tries = 0; tries < 50; n++, tries++) {
    if (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const proc = spawn("Xvfb", [`:${n}`, "-screen", "0", screen, "-nolisten", "tcp"], { stdio: "ignore" });
    let gone = false;
    proc.once("exit", () => { gone = true; });
    for (let i = 0; i < 100 && !gone && !fs.existsSync(`/tmp/.X11-unix/X${n}`); i++) await new Promise((r) => setTimeout(r, 50));
    if (!gone && fs.existsSync(`/tmp/.X11-unix/X${n}`)) return { display: `:${n}`, proc };
    await stopProcess(proc);
  }
  throw new Error("no free X display");
}

// A drop on the page as a web view that knows dropped files' paths delivers it: files [{name, path}],
// each File carrying `path`. The desktop window's real drops are dragFilesOntoWindow's.
function dropFilesOnPage(page, files) {
  return page.evaluate((list) => {
    const items = list.map(({ name, path }) => {
      const f = new File(["x"], name);
      Object.defineProperty(f, "path", { value: path });
      return f;
    });
    const ev = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(ev, "dataTransfer", { value: { files: items, types: ["Files"] } });
    window.dispatchEvent(ev);
  }, files);
}

// ---- The desktop window under a private X server, and real drags onto it

// Opens the desktop window on `display` with `script` as its smoke script (the body of an async
// function run once the page has loaded) and its console lines passed through. The script says how far
// it got with console.log("smoke-mark NAME"); `mark(NAME)` resolves when that line is out. `done`
// resolves, once the window has quit, with {status, result (the script's answer), stdout, stderr}.
function startDesktopWindow(home, display, script, { env = {}, timeoutMs = 120000 } = {}) {
  const scriptPath = path.join(home.dir, `window-script-${process.pid}-${Date.now()}.js`);
  fs.writeFileSync(scriptPath, script);
  const proc = spawn(ZEL_BIN, [], {
    env: { ...home.env, ...env, DISPLAY: display, ZEL_SMOKE_SCRIPT: scriptPath, ZEL_SMOKE_CONSOLE: "1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stdout = "";
  let stderr = "";
  const waiting = [];
  let closed = false;
  const check = () => {
    for (const w of [...waiting]) {
      if (!(stdout + stderr).includes(`smoke-mark ${w.name}`)) continue;
      waiting.splice(waiting.indexOf(w), 1);
      w.resolve();
    }
  };
  proc.stdout.on("data", (d) => { stdout += d; check(); });
  proc.stderr.on("data", (d) => { stderr += d; check(); });
  const killer = setTimeout(() => proc.kill("SIGKILL"), timeoutMs);
  const done = new Promise((resolve) => {
    proc.once("close", (status, signal) => {
      clearTimeout(killer);
      closed = true;
      for (const w of waiting.splice(0)) w.reject(new Error(`the window quit before "smoke-mark ${w.name}" (${status ?? signal})\n${stderr.slice(-3000)}`));
      const line = stdout.split("\n").find((l) => l.startsWith("smoke-result "));
      let result;
      try { result = line ? JSON.parse(line.slice("smoke-result ".length)) : undefined; } catch { result = undefined; }
      resolve({ status: status ?? signal, result, stdout, stderr });
    });
  });
  function mark(name) {
    return new Promise((resolve, reject) => {
      waiting.push({ name, resolve, reject });
      check();
      if (closed && waiting.some((w) => w.name === name)) {
        waiting.splice(waiting.findIndex((w) => w.name === name), 1);
        reject(new Error(`the window quit before "smoke-mark ${name}"\n${stderr.slice(-3000)}`));
      }
    });
  }
  return { proc, mark, done };
}

// Drags `paths` (files, given as file URIs the way a file manager offers them as "text/uri-list") from
// a small source window onto the window titled `windowNameOrId` (or with that numeric X id) on
// `display` and releases there. The pointer is driven through the X server (XTEST), so the drop takes
// the toolkit's real XDND exchange into the program's own drop handling. Waits, pressing over the
// target, until the target accepts the drag. Options: at: [x, y] inside the target (default: its
// centre); cancel: true carries the accepted drag back to the source and releases it there instead (a
// drag that only passes over the window); timeoutS. Resolves with "dropped" or "cancelled"; rejects
// with the tool's reason when that end did not happen.
function dragFilesOntoWindow(display, windowNameOrId, paths, { at, cancel = false, timeoutS = 30 } = {}) {
  const { execFile } = require("node:child_process");
  const bin = process.env.ZEL_DRAG_SOURCE || path.join(path.dirname(ZEL_BIN), "zel-drag-source");
  const target = typeof windowNameOrId === "number" ? ["--window-id", String(windowNameOrId)] : ["--window", String(windowNameOrId)];
  const args = [...target, "--timeout", String(timeoutS)];
  if (at) args.push("--at", `${at[0]},${at[1]}`);
  if (cancel) args.push("--cancel");
  args.push("--", ...paths);
  return new Promise((resolve, reject) => {
    execFile(bin, args, { env: { ...process.env, DISPLAY: display, ASAN_OPTIONS: "detect_leaks=0" }, timeout: (timeoutS + 15) * 1000 },
      (error, stdout, stderr) => {
        const last = String(stdout).trim().split("\n").pop() || "";
        if (error) reject(new Error(`drag onto ${windowNameOrId} failed: ${last || error.message}\n${String(stderr).slice(-2000)}`));
        else resolve(last);
      });
  });
}

// A real click (a user's gesture to the page) at window coordinates x, y of the program's visible
// main window on `display`.
function clickInWindow(display, x, y) {
  const env = { ...process.env, DISPLAY: display };
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^ZEL-II$"], { env, encoding: "utf8" });
  const main = (found.stdout || "").trim().split("\n")[0];
  if (!main) throw new Error(`no visible program window on ${display}`);
  spawnSync("xdotool", ["mousemove", "--window", main, String(x), String(y), "click", "1"], { env });
}

// Asks the program's visible main window on `display` to close as a window manager does when the user
// clicks its close button (a WM_DELETE_WINDOW message, through tests/tools' zel-close-window).
function closeWindowAsUser(display) {
  const env = { ...process.env, DISPLAY: display };
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^ZEL-II$"], { env, encoding: "utf8" });
  const main = (found.stdout || "").trim().split("\n")[0];
  if (!main) throw new Error(`no visible program window on ${display}`);
  const bin = process.env.ZEL_CLOSE_WINDOW || path.join(path.dirname(ZEL_BIN), "zel-close-window");
  const sent = spawnSync(bin, [main], { env: { ...env, ASAN_OPTIONS: "detect_leaks=0" }, encoding: "utf8", timeout: 10000 });
  if (sent.status !== 0) throw new Error(`closing window ${main} failed: ${(sent.stdout || "").trim() || sent.error}`);
}

// Answers the program's next native save dialog on `display` as a user would: types `file` into the
// name field (or, with none, keeps the offered name in the program's working folder) and presses
// Enter; resolves once the dialog has closed.
async function answerSaveDialog(display, file, { timeoutMs = 30000 } = {}) {
  const { execFile } = require("node:child_process");
  const xdo = (args) => new Promise((resolve) => {
    execFile("xdotool", args, { env: { ...process.env, DISPLAY: display }, timeout: 10000 }, (err, stdout) => resolve(err ? "" : String(stdout).trim()));
  });
  const deadline = Date.now() + timeoutMs;
  let win = "";
  let seen = [];
  while (!win) {
    seen = [];
    // The program's titled windows; its main window ("ZEL-II") is never the dialog, and the untitled
    // ones are parts of it.
    for (const id of (await xdo(["search", "--onlyvisible", "--class", "zel-ii"])).split("\n").filter(Boolean)) {
      const name = await xdo(["getwindowname", id]);
      seen.push(`${id} "${name}"`);
      if (!name || name === "ZEL-II") continue;
      // Tooltips (a pointer resting on a titled button) are titled windows of the program too.
      const kind = await new Promise((resolve) => {
        execFile("xprop", ["-display", display, "-id", id, "_NET_WM_WINDOW_TYPE"], { timeout: 10000 }, (err, stdout) => resolve(err ? "" : String(stdout)));
      });
      if (kind.includes("_NET_WM_WINDOW_TYPE_DIALOG")) win = id;
    }
    if (win) break;
    if (Date.now() > deadline) throw new Error(`no save dialog appeared on ${display} (windows: ${seen.join(", ") || "none"})`);
    await new Promise((r) => setTimeout(r, 100));
  }
  await xdo(["windowfocus", "--sync", win]);
  if (file) {
    await xdo(["key", "--clearmodifiers", "ctrl+a"]);
    await xdo(["type", "--delay", "20", file]);
  }
  // The dialog closes on the press; its release can be lost with it, and the server then repeats the
  // key into the main window until the next release: one more release ends that. A press that came
  // before the dialog was ready for it is given again.
  const open = async () => (await xdo(["search", "--onlyvisible", "--class", "zel-ii"])).split("\n").includes(win);
  for (;;) {
    await xdo(["key", "--window", win, "Return"]);
    await xdo(["keyup", "Return"]);
    const again = Date.now() + 5000;
    while ((await open()) && Date.now() < again) await new Promise((r) => setTimeout(r, 100));
    if (!(await open())) return;
    if (Date.now() > deadline) throw new Error(`the save dialog on ${display} stayed open`);
    await xdo(["windowfocus", "--sync", win]);
  }
}

// Runs the desktop window once under its own Xvfb with the smoke script `file` (beside this file),
// preceded by `consts` as const declarations, and waits for it to quit. Resolves with
// {line, reply, tail}: the "smoke-result" line, its parsed answer (undefined without one) and the
// end of standard error for failure messages.
function runWindowScript(home, file, consts, { env = {}, timeoutMs = 240000 } = {}) {
  const { spawnSync: run } = require("node:child_process");
  const head = Object.entries(consts).map(([k, v]) => `const ${k} = ${JSON.stringify(v)};\n`).join("");
  const scriptPath = path.join(home.dir, `${path.basename(file, ".js")}-smoke.js`);
  fs.writeFileSync(scriptPath, head + fs.readFileSync(path.join(__dirname, file), "utf8"));
  const done = run("xvfb-run", ["-a", "-s", "-screen 0 1280x900x24", ZEL_BIN], {
    env: { ...home.env, ZEL_SMOKE_SCRIPT: scriptPath, GST_AUDIO_SINK: "fakesink", ...env },
    encoding: "utf8",
    timeout: timeoutMs,
  });
  const line = (done.stdout || "").split("\n").find((l) => l.startsWith("smoke-result "));
  const tail = `status ${done.status}\n${(done.stderr || "").slice(-3000)}`;
  return { line, reply: line ? JSON.parse(line.slice("smoke-result ".length)) : undefined, tail };
}

module.exports = {
  appPath, ZEL_BIN, until, freshHome, startBrowserHost, stopProcess, startCompanionFake, startPredictionFake, writeStoredZip, writeTonePackage,
  launchChromium,
  openShell, callFromPage, dropFilesOnPage,
  // the name some tests use for the same drop
  dropFiles: dropFilesOnPage,
  startXvfb, startDesktopWindow, dragFilesOntoWindow, clickInWindow, closeWindowAsUser, answerSaveDialog, runWindowScript,
};
