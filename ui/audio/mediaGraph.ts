// One Web Audio graph per media element for the element's whole life; meters and channel splits are branches.
//
// A media element can join only one media-element source, ever, and closing its context silences it for
// good; so the context and the source are made once, kept in a weak map and never closed while the element
// lives. The plain output (source → destination) is dropped while a channel split routes the sound.

export interface MediaGraph {
  context: AudioContext;
  source: MediaElementAudioSourceNode;
}

interface Entry extends MediaGraph {
  direct: boolean;
  splitUsers: number;
}

const graphs = new WeakMap<HTMLMediaElement, Entry>();

function contextCtor(): typeof AudioContext | null {
  if (typeof window === "undefined") return null;
  // The engine may lack the constructor, or have only its older prefixed name.
  return (window.AudioContext as typeof AudioContext | undefined) ?? window.webkitAudioContext ?? null;
}

/** Whether an address is the loopback file server's, whose answers Web Audio may hear only with CORS. */
function isLoopbackAddress(src: string | null | undefined): boolean {
  return !!src && /^https?:\/\/(127\.0\.0\.1|localhost)(:\d+)?\//i.test(src);
}

/** The element's crossOrigin for an address: "anonymous" for the loopback file server, else none. */
export function crossOriginFor(src: string | null | undefined): "anonymous" | undefined {
  return isLoopbackAddress(src) ? "anonymous" : undefined;
}

let warmed = false;

/** The pause between the warm-up's steps, so that each is a task of its own and a poll's reply can come between. */
export const WARM_UP_STEP_MS = 200;
/** How long the warm-up waits on its worker before going on without it. */
export const WARM_UP_WORKER_LIMIT_MS = 5000;

/** Lets the engine load its media tables in a worker; resolves when it has, or when that cannot be done. */
function loadMediaTablesOffThread(): Promise<void> {
  if (typeof Worker === "undefined") return Promise.resolve();
  return new Promise<void>((resolve) => {
    let worker: Worker | null = null;
    const done = () => {
      window.clearTimeout(limit);
      worker?.terminate();
      resolve();
    };
    const limit = window.setTimeout(done, WARM_UP_WORKER_LIMIT_MS);
    try {
      worker = new Worker(new URL("./mediaWarmWorker.ts", import.meta.url), { type: "module" });
      worker.onmessage = done;
      worker.onerror = done;
      worker.postMessage(null);
    } catch {
      done();
    }
  });
}

/**
 * Sets up the engine's audio output once, while the page is idle: in the desktop window the first
 * element source of the process holds the main thread for over half a second (later ones take
 * milliseconds), which would otherwise fall on the first open of a transcript. That hold is mostly the
 * engine loading its media plug-in tables (a scan of all of them when its cache is missing), which a
 * worker's codec query does off the page's thread; what is left, the page's own media set-up, the first
 * audio output and closing the throwaway context, each takes a turn of its own, so that no one task
 * holds the page for the sum.
 */
export function warmUpMediaGraphs(): void {
  if (warmed) return;
  warmed = true;
  const Ctor = contextCtor();
  if (!Ctor) return;
  let context: AudioContext | null = null;
  const steps: (() => void)[] = [
    () => {
      document.createElement("audio").canPlayType("audio/mpeg");
    },
    () => {
      context = new Ctor();
      context.createMediaElementSource(document.createElement("audio")).connect(context.destination);
    },
    () => {
      void context?.close().catch(() => {});
    },
  ];
  const next = (i: number) => {
    if (i >= steps.length) return;
    try {
      steps[i]();
    } catch {
      // The first real graph pays for it then; a context already made is still let go.
      if (context) void context.close().catch(() => {});
      return;
    }
    window.setTimeout(() => next(i + 1), WARM_UP_STEP_MS);
  };
  void loadMediaTablesOffThread().then(() => window.setTimeout(() => next(0), WARM_UP_STEP_MS));
}

/** The element's graph, made on first use; null where the page has no Web Audio. */
export function mediaGraph(el: HTMLMediaElement): MediaGraph | null {
  const hit = graphs.get(el);
  if (hit) return hit;
  const Ctor = contextCtor();
  if (!Ctor) return null;
  try {
    const context = new Ctor();
    const source = context.createMediaElementSource(el);
    source.connect(context.destination);
    const entry: Entry = { context, source, direct: true, splitUsers: 0 };
    graphs.set(el, entry);
    return entry;
  } catch (e) {
    console.warn("[zel:fe] audio graph set-up failed", e);
    return null;
  }
}

/** Resumes a suspended context (autoplay rules suspend it until a play). */
export function resumeMediaGraph(el: HTMLMediaElement): Promise<void> {
  const g = graphs.get(el);
  if (!g || g.context.state !== "suspended") return Promise.resolve();
  return g.context.resume().catch((e) => console.warn("[MultiChannel] TRM context resume failed", e));
}

/** An analyser listening to the element without changing what is heard; the function detaches it. */
export function attachAnalyser(el: HTMLMediaElement, fftSize: number, smoothing: number): { analyser: AnalyserNode; detach(): void } | null {
  const g = mediaGraph(el);
  if (!g) return null;
  const analyser = g.context.createAnalyser();
  analyser.fftSize = fftSize;
  analyser.smoothingTimeConstant = smoothing;
  g.source.connect(analyser);
  return {
    analyser,
    detach() {
      try {
        g.source.disconnect(analyser);
      } catch {
        /* already gone */
      }
    },
  };
}

export interface ChannelSplit {
  context: AudioContext;
  splitter: ChannelSplitterNode;
  gains: GainNode[];
  analysers: AnalyserNode[];
  release(): void;
}

/**
 * Routes the element through a splitter with one gain and analyser per channel; while any split is held
 * the plain output is off, so only the gains are heard. Releasing restores the plain output.
 */
export function splitChannels(el: HTMLMediaElement, count: number, initialGains: number[]): ChannelSplit | null {
  const g = graphs.get(el) ?? (mediaGraph(el) as Entry | null);
  if (!g) return null;
  const entry = g as Entry;
  const ctx = entry.context;
  const splitter = ctx.createChannelSplitter(count);
  entry.source.connect(splitter);
  const gains: GainNode[] = [];
  const analysers: AnalyserNode[] = [];
  const outputs = splitter.numberOfOutputs || count;
  for (let o = 0; o < outputs; o++) {
    try {
      const gain = ctx.createGain();
      gain.gain.value = initialGains[o] ?? 1;
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 256;
      analyser.smoothingTimeConstant = 0.55;
      splitter.connect(gain, o);
      gain.connect(analyser);
      analyser.connect(ctx.destination);
      gains[o] = gain;
      analysers[o] = analyser;
    } catch {
      console.warn(`[MultiChannel] splitter connect failed at output ${o}`);
    }
  }
  if (entry.direct) {
    try {
      entry.source.disconnect(ctx.destination);
    } catch {
      /* not connected */
    }
    entry.direct = false;
  }
  entry.splitUsers++;
  let released = false;
  return {
    context: ctx,
    splitter,
    gains,
    analysers,
    release() {
      if (released) return;
      released = true;
      try {
        entry.source.disconnect(splitter);
      } catch {
        /* already gone */
      }
      for (const n of [...gains, ...analysers]) {
        try {
          n?.disconnect();
        } catch {
          /* already gone */
        }
      }
      entry.splitUsers--;
      if (entry.splitUsers <= 0 && !entry.direct) {
        entry.source.connect(ctx.destination);
        entry.direct = true;
      }
    },
  };
}
