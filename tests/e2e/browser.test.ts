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
    // The page moves under the token's folder before its scripts run; every address it makes is there.
    assert.equal(await page.evaluate(() => window.__ZEL_HOST__.base), host.base);
    assert.equal(new URL(page.url()).pathname.startsWith(host.base + "/"), true, page.url());
    assert.equal(new URL(page.url()).searchParams.has("token"), false, page.url());
    const replies = await page.evaluate(async () => {
      const call = async (name, args) =>
        (await fetch(window.__ZEL_HOST__.base + "/ipc/" + encodeURIComponent(name), { method: "POST", body: JSON.stringify(args) })).json();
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
    // No cookie holds the token: a load without it is refused, a reload of the page keeps it.
    assert.deepEqual(await context.cookies(), []);
    const reloaded = await page.reload();
    assert.equal(reloaded.status(), 200);
    const stream = await page.evaluate(
      () => new Promise((resolve) => {
        const es = new EventSource(window.__ZEL_HOST__.base + "/events");
        es.onopen = () => { es.close(); resolve("open"); };
        es.onerror = () => { es.close(); resolve("error"); };
      }),
    );
    assert.equal(stream, "open");
    const again = await page.goto(host.origin + "/");
    assert.equal(again.status(), 403);
    await page.close();
  });

  test("another server on the loopback address that the same browser visits sees no token", async () => {
    const seen = [];
    const server = http.createServer((req, res) => {
      seen.push(req.url + "\n" + req.rawHeaders.join("\n"));
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end("<html><head><title>other</title></head><body>other</body></html>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const other = `http://127.0.0.1:${server.address().port}`;
    try {
      const page = await context.newPage();
      await page.goto(host.url);
      await page.locator("[data-app-frame]").waitFor({ timeout: 30000 });
      // From the page: a fetch with credentials, an image; then a link followed to the other server.
      await page.evaluate(async (o) => {
        await fetch(o + "/from-fetch", { credentials: "include", mode: "no-cors" }).catch(() => {});
        await new Promise((r) => { const i = new Image(); i.onload = i.onerror = r; i.src = o + "/from-image"; });
        const a = document.createElement("a");
        a.href = o + "/from-link";
        document.body.appendChild(a);
        a.click();
      }, other);
      await page.waitForURL(other + "/from-link");
      await page.goto(other + "/typed");
      await page.close();
    } finally {
      server.close();
    }
    assert.equal(seen.length >= 4, true, seen.join("\n---\n"));
    for (const r of seen) assert.equal(r.includes(host.token), false, r);
  });

  test("the page refuses to be shown in a frame of another origin", async () => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end(`<html><body><iframe id="f" src="${host.url}"></iframe></body></html>`);
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    try {
      const page = await context.newPage();
      const framed = page.waitForResponse((r) => r.url() === host.url);
      await page.goto(`http://127.0.0.1:${server.address().port}/`);
      const res = await framed;
      assert.equal(res.headers()["x-frame-options"], "DENY");
      assert.match(res.headers()["content-security-policy"] || "", /frame-ancestors 'none'/);
      await page.waitForTimeout(500);
      const child = page.frames().find((f) => f !== page.mainFrame());
      assert.ok(child);
      const title = await child.evaluate(() => document.title).catch(() => "");
      assert.notEqual(title, "ZEL-II");
      assert.equal(await child.evaluate(() => Boolean(window.__ZEL_HOST__)).catch(() => false), false);
      await page.close();
    } finally {
      server.close();
    }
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

  test("a page of another origin is refused", async () => {
    // Another loopback port is the same site; the Origin check stops its form posts even with the token.
    const server = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end("<html><head><title>other</title></head><body>other</body></html>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    try {
      const page = await context.newPage();
      await page.goto(host.url);
      await page.goto(`http://127.0.0.1:${server.address().port}/`);
      const target = host.origin + host.base + "/ipc/take_pending_zel_open_paths";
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
