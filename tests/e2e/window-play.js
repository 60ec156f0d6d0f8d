// Put in front of a desktop window script: presses the play button with a real click, which only
// the test can give. Each "smoke-mark play-at-N X Y" line asks the test for a click at the button's
// place; a click that lands elsewhere (the page was still settling), or presses the button while the
// recording is not ready for it, is asked for again. Resolves with the number of the press that
// started playback (`audio` past `minTime` seconds); `until(what, test, ms)` is the script's poll.
async function playByRealClick(audio, until, minTime) {
  let pressed = false;
  let landed = 0;
  const onClick = (e) => {
    if (!e.isTrusted) return;
    landed += 1;
    if (e.target instanceof Element && e.target.closest("[data-play-button]")) pressed = true;
  };
  document.addEventListener("click", onClick, true);
  try {
    for (let n = 1; ; n++) {
      if (n > 6) {
        const err = audio.error ? `${audio.error.code} ${audio.error.message}` : "none";
        throw new Error(`no real click started playback (${landed} landed; ready ${audio.readyState}, network ${audio.networkState}, paused ${audio.paused}, error ${err})`);
      }
      await new Promise((r) => requestAnimationFrame(() => r()));
      const box = document.querySelector("[data-play-button]").getBoundingClientRect();
      const seen = landed;
      pressed = false;
      console.log(`smoke-mark play-at-${n} ${Math.round(box.left + box.width / 2)} ${Math.round(box.top + box.height / 2)}`);
      await until("a real click", () => pressed || landed > seen, 15000).catch(() => {});
      if (!pressed) continue;
      if (await until("playback", () => audio.currentTime > minTime, 15000).then(() => true, () => false)) return n;
      if (!audio.paused) {
        await until("playback", () => audio.currentTime > minTime, 45000);
        return n;
      }
    }
  } finally {
    document.removeEventListener("click", onClick, true);
  }
}
