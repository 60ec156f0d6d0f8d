// The loopback servers under a flood of idle connections, run as the common open-file limit of 1,024 allows.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const net = require("node:net");
const path = require("node:path");
const { spawn } = require("node:child_process");
const { ZEL_BIN, freshHome, startBrowserHost, stopProcess } = require("./harness.js");

// Starts the browser host with `ulimit -n 1024`; resolves with its address, token and process.
function startLimited(home) {
  const proc = spawn("bash", ["-c", 'ulimit -n 1024 && exec "$0" --serve', ZEL_BIN], {
    env: home.env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  proc.stderr.on("data", (d) => { err += d; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no address\n" + err)), 30000);
    proc.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n").find((l) => /^http:\/\//.test(l));
      if (!line) return;
      clearTimeout(timer);
      const url = new URL(line.trim());
      resolve({ port: Number(url.port), token: url.searchParams.get("token"), proc });
    });
  });
}

function connect(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1");
    s.on("error", () => {});
    s.once("connect", () => resolve(s));
    s.once("close", () => resolve(s));
  });
}

// One request on an open socket; resolves with the whole answer text once `done` accepts it.
function ask(sock, text, done, ms = 15000) {
  return new Promise((resolve) => {
    let got = "";
    const finish = () => { clearTimeout(timer); sock.off("data", onData); resolve(got); };
    const timer = setTimeout(finish, ms);
    const onData = (d) => { got += d; if (done(got)) finish(); };
    sock.on("data", onData);
    sock.once("close", finish);
    sock.write(text);
  });
}

const jsonAnswer = (got) => /\r\n\r\n[\s\S]*\}$/.test(got);

test("a thousand idle connections to each server leave the database its file handles", async () => {
  const home = freshHome();
  let host;
  const idle = [];
  try {
    host = await startLimited(home);
    const hostHeader = `Host: 127.0.0.1:${host.port}\r\nX-Zel-Token: ${host.token}\r\n`;
    const page = await ask(await connect(host.port), `GET / HTTP/1.1\r\n${hostHeader}Connection: close\r\n\r\n`, () => false);
    const m = /fileServer:\{port:(\d+),token:"([0-9a-f]+)"\}/.exec(page);
    assert.ok(m, "the page names the file server");
    const filePort = Number(m[1]);

    for (let i = 0; i < 1000; i++) idle.push(await connect(filePort));
    for (let i = 0; i < 1000; i++) idle.push(await connect(host.port));

    // A database command after the flood, on a connection of its own as a page would open.
    const answer = await ask(
      await connect(host.port),
      `POST /ipc/get_all_transcripts HTTP/1.1\r\n${hostHeader}Content-Length: 2\r\n\r\n{}`,
      jsonAnswer,
    );
    assert.match(answer, /^HTTP\/1\.1 200/);
    assert.match(answer, /\{"ok":true,"body":\[\]\}$/, answer.slice(-300));

    // A newcomer to the file server is still served.
    const options = await ask(
      await connect(filePort),
      `OPTIONS /files HTTP/1.1\r\nHost: 127.0.0.1:${filePort}\r\n\r\n`,
      (got) => got.includes("\r\n\r\n"),
    );
    assert.match(options, /^HTTP\/1\.1 204/);
  } finally {
    for (const s of idle) s.destroy();
    if (host) await stopProcess(host.proc);
    home.remove();
  }
});

test("killed with playback connections open, the program serves audio again when started at once", async () => {
  const home = freshHome();
  const free = await new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
  const env = { ZEL_FILE_SERVER_PORT: String(free) };
  const folder = path.join(home.env.APPDATA, "ZelII");
  fs.mkdirSync(folder, { recursive: true });
  const wav = path.join(folder, "take.wav");
  fs.writeFileSync(wav, Buffer.alloc(4 << 20, 7));
  // The file server's port and token, as the page is told them.
  const fileServerOf = async (host) => {
    const page = await (await fetch(host.url)).text();
    const m = /fileServer:\{port:(\d+),token:"([0-9a-f]+)"(?:,error:("[^"]*"))?\}/.exec(page);
    assert.ok(m, page.slice(0, 2000));
    return { port: Number(m[1]), token: m[2], error: m[3] ? JSON.parse(m[3]) : null };
  };
  const get = (fsrv, range) =>
    `GET /files?path=${encodeURIComponent(wav)}&token=${fsrv.token} HTTP/1.1\r\nHost: 127.0.0.1:${fsrv.port}\r\n` +
    (range ? `Range: ${range}\r\n` : "") + "\r\n";
  const players = [];
  let first, second;
  try {
    first = await startBrowserHost(home, { env });
    const fsrv = await fileServerOf(first);
    assert.deepEqual([fsrv.port, fsrv.error], [free, null]);
    // Players with a range each, one in the middle of a whole file it has not read.
    for (let i = 0; i < 3; i++) {
      const s = await connect(free);
      players.push(s);
      assert.match(await ask(s, get(fsrv, `bytes=${i * 100}-${i * 100 + 99}`), (g) => g.length > 100 && /\r\n\r\n/.test(g)), /^HTTP\/1\.1 206/);
    }
    const reading = await connect(free);
    players.push(reading);
    reading.pause();
    reading.write(get(fsrv, null));
    await new Promise((r) => setTimeout(r, 300));
    first.proc.kill("SIGKILL");
    await new Promise((r) => (first.proc.exitCode !== null || first.proc.signalCode !== null ? r() : first.proc.once("exit", r)));

    second = await startBrowserHost(home, { env });
    const again = await fileServerOf(second);
    assert.deepEqual([again.port, again.error], [free, null]);
    const answer = await ask(await connect(free), get(again, "bytes=0-9"), (g) => /\r\n\r\n[\s\S]{10}$/.test(g));
    assert.match(answer, /^HTTP\/1\.1 206/);
    assert.ok(answer.endsWith("\x07".repeat(10)), answer.slice(0, 300));
  } finally {
    for (const s of players) s.destroy();
    await stopProcess(second && second.proc);
    await stopProcess(first && first.proc);
    home.remove();
  }
});
