// The channel count of a recording from the native probe, with the recorder's four as the fallback.
import { ffprobeAudio } from "../api/audio";

const FALLBACK_CHANNEL_COUNT = 4;

export function channelCountOfProbe(probe: unknown): number | null {
  const streams = (probe as { streams?: unknown })?.streams;
  if (!Array.isArray(streams)) return null;
  for (const s of streams) {
    const o = s as { codec_type?: unknown; channels?: unknown };
    if (o && (o.codec_type === undefined || o.codec_type === "audio") && typeof o.channels === "number" && o.channels > 0) {
      return Math.floor(o.channels);
    }
  }
  return null;
}

export async function probeChannelCount(path: string): Promise<number> {
  try {
    return channelCountOfProbe(await ffprobeAudio(path)) ?? FALLBACK_CHANNEL_COUNT;
  } catch (e) {
    console.warn("Could not decode TRM for channel count, using 4:", e);
    return FALLBACK_CHANNEL_COUNT;
  }
}
