// The one-shot host as a script calls it: exit status, reply on stdout, error as stderr's last line.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const { ZEL_BIN, freshHome } = require("./harness.js");

test("one-shot replies and exit statuses", () => {
  const home = freshHome();
  try {
    const cases = [
      { args: ["take_pending_zel_open_paths"], status: 0, stdout: "[]\n" },
      { args: ["take_pending_zel_open_paths", "{}"], status: 0, stdout: "[]\n" },
      { args: ["no_such_command", "{}"], status: 1, stdout: "", last: "Command no_such_command not found" },
      { args: ["plugin:fs|write_file", "{}"], status: 1, stdout: "", last: "Command plugin:fs|write_file not allowed by ACL" },
      { args: ["take_pending_zel_open_paths", "{oops"], status: 1, stdout: "", lastPrefix: "invalid ARGS-JSON: " },
    ];
    for (const c of cases) {
      const run = spawnSync(ZEL_BIN, ["--invoke", ...c.args], { env: home.env, encoding: "utf8", timeout: 60000 });
      assert.equal(run.status, c.status, c.args.join(" ") + "\n" + run.stderr);
      assert.equal(run.stdout, c.stdout, c.args.join(" "));
      const lines = run.stderr.trimEnd().split("\n");
      if (c.last) assert.equal(lines[lines.length - 1], c.last);
      if (c.lastPrefix) assert.ok(lines[lines.length - 1].startsWith(c.lastPrefix), lines[lines.length - 1]);
    }
  } finally {
    home.remove();
  }
});

test("start-up removes what a killed import or export left behind", () => {
  const home = freshHome();
  try {
    const fs = require("node:fs");
    const path = require("node:path");
    const token = "0123456789abcdef";
    const folder = path.join(home.dir, "cases", ".day1_zel_assets");
    const records = path.join(home.env.APPDATA, "ZelII", "interrupted-work");
    fs.mkdirSync(folder, { recursive: true });
    fs.mkdirSync(records, { recursive: true });
    const partial = path.join(folder, `.day1.mp3.${token}.zel-partial`);
    fs.writeFileSync(partial, "half an asset");
    fs.writeFileSync(path.join(folder, "day1.mp3"), "a finished asset");
    fs.writeFileSync(path.join(records, `${token}.json`), JSON.stringify({ folder, token, transcriptId: null }));
    const run = spawnSync(ZEL_BIN, ["--invoke", "take_pending_zel_open_paths"], { env: home.env, encoding: "utf8", timeout: 60000 });
    assert.equal(run.status, 0, run.stderr);
    assert.equal(fs.existsSync(partial), false);
    assert.equal(fs.readFileSync(path.join(folder, "day1.mp3"), "utf8"), "a finished asset");
    assert.deepEqual(fs.readdirSync(records), []);
  } finally {
    home.remove();
  }
});
