// The desktop window under Xvfb: size, page from the program's own scheme, a command and an event
// across the bridge, a snapshot of the library route, and local storage kept across runs.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync, execFileSync } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { ZEL_BIN, freshHome } = require("./harness.js");

// Runs the window once with `script` as the smoke script; returns the parsed smoke lines.
function runWindow(home, script, snapshot, extraEnv = {}) {
  const scriptPath = path.join(home.dir, `smoke-${Date.now()}.js`);
  fs.writeFileSync(scriptPath, fs.readFileSync(path.join(__dirname, "window-common.js"), "utf8") + script);
  const env = { ...home.env, ...extraEnv, ZEL_SMOKE_SCRIPT: scriptPath };
  if (snapshot) env.ZEL_SMOKE_SNAPSHOT = snapshot;
  const run = spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1600x1000x24", ZEL_BIN], {
    env, encoding: "utf8", timeout: 120000,
  });
  const out = run.stdout || "";
  const line = (tag) => out.split("\n").find((l) => l.startsWith(tag + " "));
  const result = line("smoke-result");
  assert.ok(result, `no smoke result (status ${run.status})\nstdout:\n${out}\nstderr:\n${(run.stderr || "").slice(-3000)}`);
  return {
    status: run.status,
    window: line('smoke-window').split(' ').slice(1).map(Number),
    icon: (line('smoke-icon') || 'smoke-icon').split(' ').slice(1).map(Number),
    result: JSON.parse(result.slice('smoke-result '.length)),
    stdout: out,
  };
}

test.describe("desktop window", () => {
  const home = freshHome();
  test.after(() => home.remove());

  test("opens at its size, loads the page and crosses the bridge both ways", () => {
    const shot = path.join(home.dir, "shot.png");
    const run = runWindow(home, fs.readFileSync(path.join(__dirname, "desktop-smoke.js"), "utf8"), shot);
    assert.equal(run.status, 0);
    assert.deepEqual(run.window, [1200, 800]);
    // The program's own 32 x 32 icon, not the toolkit's default.
    assert.deepEqual(run.icon, [32, 32]);
    const r = run.result;
    // The page opens at the root of the app's own scheme and its router moves on to the library,
    // which the snapshot below shows.
    assert.equal(r.library, true, JSON.stringify(r));
    assert.equal(r.href, "zel://localhost/transcripts");
    assert.equal(r.kind, "desktop");
    assert.equal(r.title, "ZEL-II");
    assert.deepEqual([r.width, r.height], [1200, 800]);
    assert.equal(r.reply, "[]");
    assert.equal(r.unknown, "Command no_such_command not found");
    assert.equal(r.refused, "Command plugin:fs|write_file not allowed by ACL");
    assert.ok(Number.isInteger(r.event.n) && r.event.n >= 1);
    // Only the program's own main frame may call: a sandboxed frame is refused, key or no key.
    assert.deepEqual(r.fromFrame, {
      key: "unreadable",
      plain: "refused: calls are accepted from the program's own page only",
      guessed: "refused: calls are accepted from the program's own page only",
    }, JSON.stringify(r));
    assert.equal(r.framedSetting, "null");
    const [w, h, spread] = execFileSync("convert", [shot, "-format", "%w %h %[fx:standard_deviation]", "info:"], {
      encoding: "utf8",
    }).trim().split(" ").map(Number);
    assert.deepEqual([w, h], [1200, 800]);
    assert.ok(spread > 0.005, `snapshot looks blank (standard deviation ${spread})`);
    // The dark page frame, not the splash, which starts white.
    const mean = Number(execFileSync("convert", [shot, "-format", "%[fx:mean]", "info:"], { encoding: "utf8" }).trim());
    assert.ok(mean < 0.35, `snapshot is not the dark library screen (mean ${mean})`);
  });

  test("the smoke hook's own event can be turned off for a bench, the bridge answering as before", () => {
    // Over a second the hook would send about ten; a bench that reads the window's CPU turns it off.
    const script = `
      const post = (cmd, args) => window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key }));
      const seen = [];
      const host = window.__ZEL_HOST__;
      const before = host.emit;
      host.emit = function (name, payload) {
        if (name === "zel:smoke") seen.push(payload);
        return before.call(host, name, payload);
      };
      await wait(1000);
      return { seen: seen.length, early: (host.pending || []).filter(([name]) => name === "zel:smoke").length,
        reply: await post("take_pending_zel_open_paths", {}) };`;
    const off = runWindow(home, script, null, { ZEL_SMOKE_EVENTS: "0" }).result;
    assert.deepEqual(off, { seen: 0, early: 0, reply: "[]" });
    const on = runWindow(home, script).result;
    assert.ok(on.seen + on.early >= 3, JSON.stringify(on));
  });

  test("a reply reaches the page as the command wrote it, characters beyond ASCII included", () => {
    const value = "caf\u00e9 \u2014 \ud83c\udf99 \u2028 \"quoted\" \\ end";
    const script = `
      const post = (cmd, args) => window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key }));
      await post("save_setting", { key: "accents", value: ${JSON.stringify(value)} });
      const plain = await post("save_setting", { key: "plain", value: "ascii only" });
      return { accents: await post("get_setting", { key: "accents" }), plain: await post("get_setting", { key: "plain" }) };`;
    const r = runWindow(home, script).result;
    assert.deepEqual(r, { accents: JSON.stringify(value), plain: JSON.stringify("ascii only") });
  });

  test("links of other origins go to the system browser, frames of them nowhere", () => {
    // A data folder list with the settings schemas but no applications: the system has no browser
    // to hand the link to, so the attempt shows up in the log instead of opening one.
    const share = path.join(home.dir, "share");
    fs.mkdirSync(share, { recursive: true });
    if (!fs.existsSync(path.join(share, "glib-2.0"))) fs.symlinkSync("/usr/share/glib-2.0", path.join(share, "glib-2.0"));
    const run = runWindow(home, fs.readFileSync(path.join(__dirname, "desktop-links.js"), "utf8"), null, {
      ZEL_DEBUG: "1", XDG_DATA_DIRS: share,
    });
    assert.match(run.result.href, /^zel:\/\/localhost\//);  // the window stayed on its own page
    assert.equal(run.result.frame, "about:blank");
    const attempts = run.stdout.split("\n").filter((l) => l.includes("link not opened: "));
    assert.equal(attempts.length, 1, run.stdout);
    assert.match(attempts[0], /link not opened: https:\/\/example\.invalid\/page: /);
  });

  test("a cleanup recipe that backtracks without end shows as stopped within the preview's budget", (t) => {
    const own = freshHome();  // its transcript stays out of the other tests' library
    t.after(() => own.remove());
    const wav = path.join(own.dir, "cleanup.wav");
    const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ar", "16000", wav]);
    assert.equal(made.status, 0, String(made.stderr));
    const words = [{ word: "a".repeat(40) + "!", start: 0.1, end: 1, speaker: "Judge" }];
    const script = `const WAV = ${JSON.stringify(wav)};\nconst WORDS = ${JSON.stringify(words)};\n` +
      fs.readFileSync(path.join(__dirname, "desktop-cleanup.js"), "utf8");
    const r = runWindow(own, script).result;
    assert.equal(r.error, null, JSON.stringify(r));
    assert.equal(r.selected, "recipe-backtrack");
    assert.equal(r.verdict, "stopped", JSON.stringify(r));
    assert.equal(r.applyDisabled, true);
    // The worker's start and the budget of 1.5 s, with room for a loaded machine; the page itself
    // is never held for long.
    console.log(`cleanup preview in the window: verdict ${r.verdictMs} ms after the command (${r.fromPanelMs} ms after ` +
      `the panel showed the recipe), page held at most ${r.longestHeldMs} ms`);
    assert.ok(r.verdictMs <= 2500, JSON.stringify(r));
    assert.ok(r.longestHeldMs <= 500, JSON.stringify(r));
  });

  test("native file dialogs answer through the GTK file chooser", (t) => {
    const tests = path.join(path.dirname(ZEL_BIN), "hosts", "desktop", "zel_desktop_tests");
    if (!fs.existsSync(tests)) return t.skip("no native test program beside " + ZEL_BIN);
    const run = spawnSync("xvfb-run", ["-a", tests, "--gtest_filter=GtkDialogs.*"], {
      env: home.env, encoding: "utf8", timeout: 120000,
    });
    assert.equal(run.status, 0, (run.stdout || "") + (run.stderr || ""));
    assert.match(run.stdout, /\[  PASSED  \] 2 tests/);
  });

  test("long replies come whole through their single-use address or the page's reader, to the program's own page only", () => {
    // Tens of megabytes of text with what JSON escapes, and a file whose bytes come as a list.
    const piece = 'line "quoted" \\ back\tslash, caf\u00e9 \u2014 \ud83c\udf99 ]},[\n';
    const text = piece.repeat(Math.ceil((24 << 20) / piece.length));
    const textPath = path.join(home.dir, "long.txt");
    fs.writeFileSync(textPath, text);
    const folder = path.join(home.env.APPDATA, "com.zelii.app");
    fs.mkdirSync(folder, { recursive: true });
    const bytes = crypto.randomBytes(5 << 20);
    const bytesPath = path.join(folder, "bytes.bin");
    fs.writeFileSync(bytesPath, bytes);
    // Transcripts whose list runs to several parts, with what JSON escapes in their words.
    const invoke = (...args) =>
      spawnSync(ZEL_BIN, ["--invoke", ...args], { env: home.env, cwd: home.dir, encoding: "utf8", maxBuffer: 1 << 28 });
    assert.equal(invoke("get_all_transcripts").status, 0);  // makes the table
    const db = path.join(home.env.APPDATA, "ZelII", "zel.db");
    const words = JSON.stringify(Array.from({ length: 6000 }, (_, i) => ({ word: `caf\u00e9 "${i}" \\ ]},[\n`, start: i })));
    const wordsPath = path.join(home.dir, "words.json");
    fs.writeFileSync(wordsPath, words);
    // Every character JSON escapes, and those it need not (line and paragraph separators, the last
    // of the planes, characters beyond the first plane): in a text long enough for the page's module
    // to decode, and in a short one.
    const every = Array.from({ length: 31 }, (_, i) => String.fromCharCode(i + 1)).join("") +
      '"\\/ \u007f\u0080 caf\u00e9 \u2028\u2029 \uffff \ud83c\udf99 \udbff\udfff ]},[\n';
    const everyPath = path.join(home.dir, "every.txt");
    fs.writeFileSync(everyPath, every.repeat(Math.ceil((64 << 10) / every.length)));
    const shortPath = path.join(home.dir, "short.txt");
    fs.writeFileSync(shortPath, every);
    const seeded = spawnSync("sqlite3", [db, `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
      INSERT INTO simple_transcripts (id, filename, status, created_at, raw_json, full_text, rendered_text)
      SELECT 't' || i, 'h' || i || '.wav', 'COMPLETED', printf('2025-01-%02d', i), CAST(readfile('${wordsPath}') AS TEXT),
        'text ' || i || CAST(readfile('${everyPath}') AS TEXT), CAST(readfile('${shortPath}') AS TEXT) FROM n`],
      { encoding: "utf8" });
    assert.equal(seeded.status, 0, seeded.stderr);
    const listed = invoke("get_all_transcripts");
    assert.equal(listed.status, 0, listed.stderr);
    const listText = JSON.stringify(JSON.parse(listed.stdout));
    const script = fs.readFileSync(path.join(__dirname, "desktop-large-reply.js"), "utf8")
      .replaceAll("__TEXT__", textPath).replaceAll("__BYTES__", bytesPath);
    const r = runWindow(home, script).result;
    const sha = (b) => crypto.createHash("sha256").update(b).digest("hex");
    assert.deepEqual(r.textReply, { stream: "string", parts: false }, JSON.stringify(r));
    assert.equal(r.textLength, JSON.stringify(text).length);
    assert.equal(r.textDigest, sha(Buffer.from(text, "utf8")));
    // Read once only, by this page only: the other origin's and the other host's attempts left the
    // reply in place for the page, and the page's second read finds nothing.
    assert.match(r.otherOrigin, /^failed: /);
    assert.match(r.otherHost, /^failed: /);
    assert.match(r.second, /^failed: /);
    assert.deepEqual(r.bytesReply, { stream: "string", parts: true });
    assert.ok(r.lines > 1, `${r.lines} lines`);
    assert.equal(r.bytesLength, bytes.length);
    assert.equal(r.bytesDigest, sha(bytes));
    assert.deepEqual(r.listReply, { pipe: "string", parts: true });
    assert.equal(r.listError, null);
    assert.equal(r.listRows, 40);
    assert.ok(r.listBytes > 40 * words.length, `${r.listBytes} bytes`);
    assert.equal(r.listDigest, sha(Buffer.from(listText, "utf8")));
    assert.equal(r.everyLong, true, JSON.stringify(r));
    assert.equal(r.everyShort, true, JSON.stringify(r));
    assert.equal(r.frameReader, "undefined");
    // A short reply still comes as its text.
    assert.equal(JSON.parse(r.short).length, 40);

    // A stored text that is not UTF-8 cuts the list short with the command's own error, as the
    // one-shot host reports it, after the rows before it.
    const spoiled = spawnSync("sqlite3", [db, `INSERT INTO simple_transcripts (id, filename, status, created_at, raw_json)
      VALUES ('bad', 'b.wav', 'COMPLETED', '2024-01-01', CAST(x'7b2261223a22ff227d' AS TEXT))`], { encoding: "utf8" });
    assert.equal(spoiled.status, 0, spoiled.stderr);
    const failed = invoke("get_all_transcripts");
    assert.equal(failed.status, 1);
    const oneShotError = failed.stderr.trim().split("\n").pop();
    const cut = runWindow(home, `
      const post = (cmd, args) => window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key }));
      const list = await post("get_all_transcripts", {});
      const rows = [];
      const [error, own] = await new Promise((resolve) => window.zelReplyPipe.read(list.pipe,
        (values) => rows.push(...values), (e, _n, own) => setTimeout(() => resolve([e, own]), 0)));
      return { error, own, rows: rows.length, texts: rows.every((row) => row.renderedText.endsWith("]},[\\n")) };`).result;
    assert.deepEqual(cut, { error: oneShotError, own: true, rows: 40, texts: true });
  });

  test("the built-in sample's mix and channels load from the program's own scheme", () => {
    const script = `
      // until() comes from window-common.js, which runWindow puts first.
      const warnings = [];
      const warn = console.warn;
      console.warn = (...a) => { warnings.push(a.map(String).join(" ")); warn.apply(console, a); };
      await until("the library screen", () => document.querySelector('[data-app-frame] [data-screen="Transcripts"]'));
      // The mixer's channel players are elements of their own, outside the page's tree.
      const Real = window.Audio;
      const players = [];
      window.Audio = function (src) { const el = new Real(src); players.push(el); return el; };
      history.pushState({}, "", "/transcripts/__zel_browser_sample__");
      dispatchEvent(new PopStateEvent("popstate"));
      const all = () => [document.querySelector("audio[data-control-bar-audio]"), ...players];
      await until("the players", () => players.length === 4 && all().every((el) => el && (el.readyState >= 1 || el.error)));
      return {
        origin: location.origin,
        players: all().map((el) => ({ src: el.currentSrc, ready: el.readyState, error: el.error && el.error.code })),
        warnings: warnings.filter((w) => w.includes("file://")),
      };`;
    const { result: r } = runWindow(home, script, null, { GST_AUDIO_SINK: "fakesink" });
    assert.equal(r.origin, "zel://localhost", JSON.stringify(r));
    assert.equal(r.players.length, 5, JSON.stringify(r));
    // The window's media player takes the page's own file as an object address of its bytes, one for all five.
    assert.match(r.players[0].src, /^blob:zel:\/\/localhost\//, JSON.stringify(r));
    for (const p of r.players) {
      assert.deepEqual([p.src, p.error], [r.players[0].src, null], JSON.stringify(r));
      assert.ok(p.ready >= 2, JSON.stringify(r));
    }
    assert.deepEqual(r.warnings, []);
  });

  test("local storage survives a restart", () => {
    const first = runWindow(home, "localStorage.setItem('zel-e2e', 'kept'); return localStorage.getItem('zel-e2e');");
    assert.equal(first.result, "kept");
    const second = runWindow(home, "return localStorage.getItem('zel-e2e');");
    assert.equal(second.result, "kept");
  });
});
