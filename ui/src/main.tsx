// Entry point: the interface and its style sheet once the splash's first frame is on screen (the
// frame itself needs neither: index.html carries what it needs).

// Evaluating the interface's scripts takes the page's main thread for a good part of the start, and
// the window would not paint the first frame index.html holds until they had run. A page that is not
// shown has no frames to wait for; the bound keeps a frame that never comes from holding the start.
const FIRST_FRAME_WAIT_MS = 250;

function firstFrameShown(): Promise<void> {
  if (document.visibilityState !== "visible") return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, FIRST_FRAME_WAIT_MS);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}

void firstFrameShown().then(() => import("./boot"));
