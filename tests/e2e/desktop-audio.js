// Runs inside the desktop window (ZEL_SMOKE_SCRIPT): plays recordings from the loopback file server through
// a media element and its one audio graph, and seeks far into a long file. FILES is set by the test.
const post = (cmd, args) => window.webkit.messageHandlers.zel.postMessage(JSON.stringify({ cmd, args, key: window.__ZEL_HOST__.key }));
const fsInfo = window.__ZEL_HOST__.fileServer;
const addr = (p) => `http://127.0.0.1:${fsInfo.port}/files?path=${encodeURIComponent(p)}&token=${encodeURIComponent(fsInfo.token)}`;
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
async function register(path) {
  await post("process_audio_files", {
    request: { files: [path], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
  });
}
// One element and one graph for the run, as the program keeps them: the element joins its source once
// and only its address changes.
const ctx = new AudioContext();
const el = new Audio();
el.crossOrigin = "anonymous";
const an = ctx.createAnalyser();
ctx.createMediaElementSource(el).connect(an);
an.connect(ctx.destination);
async function playFor(path, seekTo) {
  await register(path);
  el.src = addr(path);
  const buf = new Float32Array(an.fftSize);
  let peak = 0;
  const out = { path, error: null, started: false, advanced: 0, level: 0, seekMs: null, after: null };
  el.onerror = () => (out.error = String(el.error && el.error.message));
  try {
    const limit = (p, what) => Promise.race([p, wait(30000).then(() => Promise.reject(new Error(`${what} timed out (state ${ctx.state}, ready ${el.readyState}, network ${el.networkState})`)))]);
    await limit(ctx.resume(), "resume");
    await limit(el.play(), "play");
    out.started = true;
    const t0 = el.currentTime;
    for (let i = 0; i < 30; i++) {
      await wait(50);
      an.getFloatTimeDomainData(buf);
      for (const v of buf) peak = Math.max(peak, Math.abs(v));
    }
    out.advanced = el.currentTime - t0;
    out.level = peak;
    if (seekTo !== undefined) {
      const began = performance.now();
      el.currentTime = seekTo;
      await new Promise((resolve) => {
        const onTime = () => {
          if (el.currentTime >= seekTo && !el.seeking) {
            el.removeEventListener("timeupdate", onTime);
            resolve();
          }
        };
        el.addEventListener("timeupdate", onTime);
        setTimeout(resolve, 10000);
      });
      out.seekMs = performance.now() - began;
      await wait(600);
      out.after = el.currentTime;
    }
  } catch (e) {
    out.error = String(e && e.message ? e.message : e);
  }
  el.pause();
  return out;
}
const results = [];
for (const f of FILES) results.push(await playFor(f.path, f.seekTo));
return { results };
