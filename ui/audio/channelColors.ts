// The channel colour table: one colour per recorder channel, wrapping every four.
export const CHANNEL_COLORS = ["#3b82f6", "#10b981", "#f59e0b", "#ef4444"] as const;
const NO_CHANNEL_COLOR = "#6b7280";

export function channelColor(index: number): string {
  const n = CHANNEL_COLORS.length;
  const i = ((Math.floor(index) % n) + n) % n;
  return CHANNEL_COLORS[Number.isFinite(i) ? i : 0];
}

/** The listen-only page's row colour: by channel index, grey when there is none. */
export function channelRowColor(index: number | null | undefined): string {
  return index == null || !Number.isFinite(index) ? NO_CHANNEL_COLOR : channelColor(index);
}
