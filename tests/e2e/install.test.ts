// Installation as a desktop application: `cmake --install` lays out the program, its entry, icons and
// the package file type, and a package opened through the desktop (gio open) starts the program once
// with the package on its command line, which the page then opens.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { ZEL_BIN, freshHome, writeTonePackage } = require("./harness.js");

const kAppId = "com.zelii.app";
const kType = "application/x-zel-package";

function run(cmd, args, options = {}) {
  const r = spawnSync(cmd, args, { encoding: "utf8", timeout: 120000, ...options });
  assert.equal(r.status, 0, `${cmd} ${args.join(" ")}\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

test.describe("installed as a desktop application", () => {
  const home = freshHome("zel-install-");
  const prefix = path.join(home.dir, "prefix");
  const share = path.join(prefix, "share");
  test.after(() => home.remove());

  test.before(() => {
    run("cmake", ["--install", path.dirname(ZEL_BIN), "--prefix", prefix]);
  });

  test("lays out the program, its entry, its icons and the package type in their places", () => {
    const link = path.join(prefix, "bin", "zel-ii");
    assert.ok(fs.lstatSync(link).isSymbolicLink());
    const real = fs.realpathSync(link);
    assert.equal(path.basename(real), "zel-ii");
    // The window and decoder modules are found beside the program itself, the page's module in a folder there.
    assert.ok(fs.existsSync(path.join(path.dirname(real), "zel-ii-gui.so")));
    assert.ok(fs.existsSync(path.join(path.dirname(real), "zel-ii-decode.so")));
    assert.deepEqual(fs.readdirSync(path.join(path.dirname(real), "zel-ii-page")), ["zel-ii-page.so"]);

    const entry = path.join(share, "applications", `${kAppId}.desktop`);
    run("desktop-file-validate", [entry]);
    const text = fs.readFileSync(entry, "utf8");
    assert.match(text, /^Exec=zel-ii %U$/m);
    assert.match(text, new RegExp(`^MimeType=${kType};$`, "m"));
    assert.match(text, new RegExp(`^Icon=${kAppId}$`, "m"));

    for (const [dir, size] of [["32x32", 32], ["128x128", 128], ["256x256", 256]]) {
      const icon = path.join(share, "icons", "hicolor", dir, "apps", `${kAppId}.png`);
      assert.equal(execFileSync("identify", ["-format", "%w %h %m", icon], { encoding: "utf8" }), `${size} ${size} PNG`);
    }

    run("update-mime-database", [path.join(share, "mime")]);
    const env = { ...home.env, XDG_DATA_DIRS: `${share}:/usr/share` };
    const pkg = writeTonePackage(path.join(home.dir, "Hearing day 1.zel"));
    assert.equal(run("gio", ["info", "-a", "standard::content-type", pkg], { env }).match(/content-type: (.+)/)[1], kType);
  });

  test("a package opened through the desktop starts the program, which opens it once", () => {
    const env = {
      ...home.env,
      XDG_DATA_DIRS: `${share}:/usr/share`,
      PATH: `${path.join(prefix, "bin")}:${process.env.PATH}`,
      ZEL_SMOKE_SCRIPT: path.join(home.dir, "opened.js"),
    };
    run("update-mime-database", [path.join(share, "mime")]);
    run("update-desktop-database", [path.join(share, "applications")]);
    run("gio", ["mime", kType, `${kAppId}.desktop`], { env });
    assert.match(run("gio", ["mime", kType], { env }), new RegExp(`Default application for “?${kType}”?: ${kAppId}\\.desktop`));
    const pkg = writeTonePackage(path.join(home.dir, "Hearing day 1.zel"));

    // Inside the window: wait until the page has moved to the opened transcript.
    fs.writeFileSync(env.ZEL_SMOKE_SCRIPT, `
      for (let i = 0; i < 600 && !/^\\/transcripts\\/[^/]+$/.test(location.pathname); i++) {
        await new Promise((r) => setTimeout(r, 100));
      }
      return { path: location.pathname };
    `);
    // gio hands the file to the entry's command and returns; the shell keeps the display up until the
    // program has said what it saw.
    const out = path.join(home.dir, "window.out");
    const script = `
      exec >"$1" 2>&1
      gio open "$2" || exit 1
      for i in $(seq 1200); do
        grep -q '^smoke-result ' "$1" && break
        sleep 0.1
      done
      sleep 1
    `;
    run("xvfb-run", ["-a", "-s", "-screen 0 1280x900x24", "sh", "-c", script, "sh", out, pkg], { env, timeout: 180000 });
    const printed = fs.readFileSync(out, "utf8");
    const line = printed.split("\n").find((l) => l.startsWith("smoke-result "));
    assert.ok(line, printed.slice(-3000));
    const result = JSON.parse(line.slice("smoke-result ".length));
    const id = (result.path.match(/^\/transcripts\/([^/]+)$/) || [])[1];
    assert.ok(id, JSON.stringify(result));

    const list = JSON.parse(run(ZEL_BIN, ["--invoke", "get_transcript_list", "{}"], { env: home.env }));
    assert.equal(list.length, 1, JSON.stringify(list));
    assert.equal(list[0].id, id);
  });

  test("the Debian package carries the same files, with the hooks that refresh the desktop's caches", () => {
    const out = path.join(home.dir, "deb");
    run("cpack", ["-G", "DEB", "-B", out, "--config", path.join(path.dirname(ZEL_BIN), "CPackConfig.cmake")], {
      timeout: 300000,
    });
    const deb = fs.readdirSync(out).find((f) => f.endsWith(".deb"));
    assert.ok(deb, fs.readdirSync(out).join(" "));
    const files = run("dpkg-deb", ["-c", path.join(out, deb)]);
    for (const f of [
      "./usr/bin/zel-ii -> ../lib/zel-ii/zel-ii",
      "./usr/lib/zel-ii/zel-ii-gui.so",
      `./usr/share/applications/${kAppId}.desktop`,
      `./usr/share/mime/packages/${kAppId}.xml`,
      `./usr/share/icons/hicolor/256x256/apps/${kAppId}.png`,
    ]) {
      assert.ok(files.includes(f), `${f} missing from\n${files}`);
    }
    const control = path.join(home.dir, "control");
    run("dpkg-deb", ["-e", path.join(out, deb), control]);
    assert.match(fs.readFileSync(path.join(control, "postinst"), "utf8"), /update-mime-database/);
    assert.match(fs.readFileSync(path.join(control, "control"), "utf8"), /^Depends: .*ffmpeg/m);
  });
});
