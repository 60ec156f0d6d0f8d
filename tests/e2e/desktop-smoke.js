// Runs inside the desktop window (ZEL_SMOKE_SCRIPT) as the body of an async function, after
// window-common.js.
const post = (cmd, args) => window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key }));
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
// A sandboxed frame (an opaque origin) reaches the same message handler; its calls, with the key
// it cannot read or without one, write nothing.
const fromFrame = await inSandboxedFrame(`(async () => {
    const out = {};
    try { out.key = parent.__ZEL_HOST__.key; } catch (e) { out.key = "unreadable"; }
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zel;
    const call = (m) => h.postMessage(JSON.stringify(m)).then((r) => "answered " + r, (e) => "refused: " + (e && e.message !== undefined ? e.message : e));
    out.plain = h ? await call({ cmd: "save_setting", args: { key: "framed", value: "plain" } }) : "no handler";
    out.guessed = h ? await call({ cmd: "save_setting", args: { key: "framed", value: "guessed" }, key: "0".repeat(32) }) : "no handler";
    parent.postMessage(out, "*");
  })();`);
const framedSetting = await post("get_setting", { key: "framed" });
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
  reply, unknown, refused, event, fromFrame, framedSetting,
  kind: window.__ZEL_HOST__.kind,
  origin: location.origin, href: location.href,
  title: document.title, width: window.innerWidth, height: window.innerHeight,
  text: document.body ? document.body.innerText.slice(0, 200) : "",
};
