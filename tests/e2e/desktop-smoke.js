// Runs inside the desktop window (ZEL_SMOKE_SCRIPT) as the body of an async function.
const post = (cmd, args) => window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args }));
const reply = await post("take_pending_zel_open_paths", {});
let unknown = null;
try {
  await post("no_such_command", {});
} catch (e) {
  unknown = String(e && e.message !== undefined ? e.message : e);
}
let refused = null;
try {
  await post("plugin:fs|write_file", { path: "/tmp/x" });
} catch (e) {
  refused = String(e && e.message !== undefined ? e.message : e);
}
// Whoever handles events now (the stub or the page's bridge), the next "zel:smoke" passes here first.
const event = await new Promise((resolve, reject) => {
  const host = window.__ZEL_HOST__;
  const before = host.emit;
  host.emit = function (name, payload) {
    if (name === "zel:smoke") { host.emit = before; resolve(payload); }
    return before.call(host, name, payload);
  };
  setTimeout(() => reject(new Error("no event arrived")), 5000);
});
// The snapshot is taken once this script is done: wait for the library screen inside the page frame.
let library = false;
for (let i = 0; i < 200 && !library; i++) {
  library = Boolean(document.querySelector('[data-app-frame] [data-screen="Transcripts"]'));
  if (!library) await new Promise((r) => setTimeout(r, 100));
}
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return {
  library,
  reply, unknown, refused, event,
  kind: window.__ZEL_HOST__.kind,
  origin: location.origin, href: location.href,
  title: document.title, width: window.innerWidth, height: window.innerHeight,
  text: document.body ? document.body.innerText.slice(0, 200) : "",
};
