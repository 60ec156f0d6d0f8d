// Asks the engine, off the page's thread, whether it decodes an MP3: the answer makes it load its media
// plug-in tables here, which on a first run of the process (and on a first run of the machine, a scan
// of every plug-in) would otherwise hold the page's thread.

export {};

// The worker's own global scope (the program is typed with the window's names).
declare const self: {
  onmessage: (() => void) | null;
  postMessage(done: true): void;
};

interface DecoderProbe {
  isConfigSupported(config: { codec: string; sampleRate: number; numberOfChannels: number }): Promise<unknown>;
}

self.onmessage = () => {
  const decoder = (globalThis as { AudioDecoder?: DecoderProbe }).AudioDecoder;
  const asked = decoder ? decoder.isConfigSupported({ codec: "mp3", sampleRate: 44100, numberOfChannels: 2 }) : Promise.resolve();
  void asked.catch(() => {}).then(() => self.postMessage(true));
};
