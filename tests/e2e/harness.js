// Shared helpers of the end-to-end tests: the program under test, temporary homes, the browser host.
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");

const ZEL_BIN = process.env.ZEL_BIN || path.resolve(__dirname, "../../build/test/zel-ii");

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
      ASAN_OPTIONS: "detect_leaks=0",
    },
    remove() { fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

// Starts `zel-ii --serve` and resolves with {url, origin, token, proc} once the first line is out.
function startBrowserHost(home) {
  const proc = spawn(ZEL_BIN, ["--serve"], { env: home.env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => { stderr += d; });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: proc.stdout });
    const timer = setTimeout(() => reject(new Error("browser host printed no address\n" + stderr)), 30000);
    proc.on("exit", (code) => reject(new Error(`browser host ended (${code})\n${stderr}`)));
    lines.once("line", (line) => {
      clearTimeout(timer);
      const url = new URL(line);
      resolve({ url: line, origin: url.origin, token: url.searchParams.get("token"), proc });
    });
  });
}

const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

// Chromium from the system with a fresh profile folder.
async function launchChromium(home) {
  const { chromium } = require("playwright-core");
  const profile = fs.mkdtempSync(path.join(home.dir, "profile-"));
  return chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

module.exports = { ZEL_BIN, freshHome, startBrowserHost, launchChromium };
