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

/**
 * Sets up the engine's audio output once, while the page is idle: in the desktop window the first
 * element source of the process holds the main thread for over half a second (later ones take
 * milliseconds), which would otherwise fall on the first open of a transcript.
 */
export function warmUpMediaGraphs(): void {
  if (warmed) return;
  warmed = true;
  const Ctor = contextCtor();
  if (!Ctor) return;
  try {
    const context = new Ctor();
    context.createMediaElementSource(document.createElement("audio")).connect(context.destination);
    void context.close().catch(() => {});
  } catch {
    /* the first real graph pays for it then */
  }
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
