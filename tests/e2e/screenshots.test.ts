// The README's pictures are the ones tests/e2e/screenshots.js makes: the manifest names each picture
// with its hash, every picture the README shows from docs/screenshots is in it, and pictures made
// afresh match the kept ones within a small pixel tolerance (the library shows today's dates).
const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { makeScreenshots, SHOTS, SIZE } = require("./screenshots.js");

const root = path.resolve(__dirname, "../..");
const kept = path.join(root, "docs/screenshots");
// Share of pixels allowed to differ by more than the fuzz: the library's created dates (about 0.3%).
const TOLERANCE = 0.005;

// Pixels that differ by more than 10% in any channel, as a share of the picture.
function differingShare(a, b) {
  let out;
  try {
    out = execFileSync("compare", ["-metric", "AE", "-fuzz", "10%", a, b, "null:"], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  } catch (e) {
    out = String(e.stderr || e.stdout); // compare exits 1 when the pictures differ at all
  }
  const n = Number(String(out).trim().split(/\s+/)[0]);
  assert.ok(Number.isFinite(n), `compare said: ${out}`);
  return n / (SIZE.width * SIZE.height);
}

test("the kept pictures are the manifest's and the README shows only those", () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(kept, "manifest.json"), "utf8"));
  assert.deepEqual(Object.keys(manifest).sort(), SHOTS.map((s) => `${s}.png`).sort());
  for (const [file, entry] of Object.entries(manifest)) {
    const data = fs.readFileSync(path.join(kept, file));
    assert.equal(crypto.createHash("sha256").update(data).digest("hex"), entry.sha256, `${file} is not the one the script wrote`);
    assert.deepEqual([data.readUInt32BE(16), data.readUInt32BE(20)], [entry.width, entry.height]);
  }
  const readme = fs.readFileSync(path.join(root, "README.md"), "utf8");
  for (const m of readme.matchAll(/docs\/screenshots\/([^)\s"']+)/g)) assert.ok(manifest[m[1]], `README shows ${m[1]}, which the script does not make`);
});

test("the script makes the kept pictures again", async () => {
  const fresh = fs.mkdtempSync(path.join(os.tmpdir(), "zel-shots-check-"));
  try {
    await makeScreenshots(fresh);
    for (const name of SHOTS) {
      const share = differingShare(path.join(kept, `${name}.png`), path.join(fresh, `${name}.png`));
      assert.ok(share <= TOLERANCE, `${name}.png differs in ${(share * 100).toFixed(2)}% of its pixels; run scripts/screenshots.sh`);
    }
  } finally {
    fs.rmSync(fresh, { recursive: true, force: true });
  }
});
