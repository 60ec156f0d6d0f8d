// The browser host in headless Chromium: the page, a command round trip, refused calls.
const test = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const { freshHome, startBrowserHost, launchChromium } = require("./harness.js");

test.describe("browser host", () => {
  let home, host, context;

  test.before(async () => {
    home = freshHome();
    host = await startBrowserHost(home);
    context = await launchChromium(home);
  });
  test.after(async () => {
    if (context) await context.close();
    if (host) host.proc.kill("SIGTERM");
    home.remove();
  });

  test("address line has the loopback host and a 32-character token", () => {
    assert.match(host.url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32}$/);
  });

  test("page loads with the host object and commands round-trip", async () => {
    const page = await context.newPage();
    const res = await page.goto(host.url);
    assert.equal(res.status(), 200);
    assert.equal(await page.title(), "ZEL-II");
    assert.equal(await page.evaluate(() => window.__ZEL_HOST__.kind), "browser");
    const replies = await page.evaluate(async () => {
      const call = async (name, args) =>
        (await fetch("/ipc/" + encodeURIComponent(name), { method: "POST", body: JSON.stringify(args) })).json();
      return [
        await call("take_pending_zel_open_paths", {}),
        await call("get_adhoc_steps", {}),
        await call("plugin:fs|write_file", { path: "/tmp/x" }),
      ];
    });
    assert.deepEqual(replies, [
      { ok: true, body: [] },
      { ok: false, error: "Command get_adhoc_steps not found" },
      { ok: false, error: "Command plugin:fs|write_file not allowed by ACL" },
    ]);
    // The token now travels as a cookie only: the address bar keeps no token for later loads.
    const again = await page.goto(host.origin + "/");
    assert.equal(again.status(), 200);
    const stream = await page.evaluate(
      () => new Promise((resolve) => {
        const es = new EventSource("/events");
        es.onopen = () => { es.close(); resolve("open"); };
        es.onerror = () => { es.close(); resolve("error"); };
      }),
    );
    assert.equal(stream, "open");
    await page.close();
  });

  test("a browser without the token is refused", async () => {
    const other = await launchChromium(home);
    try {
      const page = await other.newPage();
      const res = await page.goto(host.origin + "/");
      assert.equal(res.status(), 403);
      const status = await page.evaluate(async () => (await fetch("/ipc/take_pending_zel_open_paths", { method: "POST", body: "{}" })).status);
      assert.equal(status, 403);
    } finally {
      await other.close();
    }
  });

  test("a page of another origin is refused even with the cookie", async () => {
    // Another loopback port is the same site, so the SameSite cookie goes along; the Origin check stops it.
    const server = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end("<html><head><title>other</title></head><body>other</body></html>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    try {
      const page = await context.newPage();
      await page.goto(host.url);  // holds the cookie now
      await page.goto(`http://127.0.0.1:${server.address().port}/`);
      const target = host.origin + "/ipc/take_pending_zel_open_paths";
      // A form post is a navigation, so the refused answer is visible here (a fetch would hide it behind CORS).
      const seen = page.waitForResponse((r) => r.url() === target);
      await page.evaluate((t) => {
        const form = document.createElement("form");
        form.method = "POST";
        form.action = t;
        document.body.appendChild(form);
        form.submit();
      }, target);
      const res = await seen;
      assert.equal(res.status(), 403);
      assert.match(res.request().headers()["origin"] || "", /^http:\/\/127\.0\.0\.1:/);
      // The page is left to the context's close: closing it after the refused post stalls.
    } finally {
      server.close();
    }
    const direct = await fetch(host.origin + "/ipc/take_pending_zel_open_paths", {
      method: "POST", body: "{}",
      headers: { Cookie: "zel_token=" + host.token, Origin: "http://evil.example" },
    });
    assert.equal(direct.status, 403);
    const allowed = await fetch(host.origin + "/ipc/take_pending_zel_open_paths", {
      method: "POST", body: "{}", headers: { "X-Zel-Token": host.token },
    });
    assert.deepEqual(await allowed.json(), { ok: true, body: [] });
  });
});
