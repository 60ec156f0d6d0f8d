// Comparing channel levels: relative normalisation and the winner with its lead over the runner-up.

/** Each level over the largest one (never below 0), with a tiny floor so silence divides safely. */
export function normalizeRelativeRms(levels: number[]): number[] {
  if (levels.length === 0) return [];
  const top = Math.max(0, ...levels);
  return levels.map((l) => l / (top + 0.000001));
}

export interface ArgmaxWithGap {
  winner: number;
  margin: number;
}

/** The first index of the largest value and its lead over the second largest; none without a finite maximum. */
export function argmaxWithGap(values: number[]): ArgmaxWithGap | null {
  if (values.length === 0) return null;
  // Math.max answers NaN when any value is NaN, which counts as no finite maximum.
  const best = Math.max(...values);
  if (!Number.isFinite(best)) return null;
  const winner = values.indexOf(best);
  let second = -Infinity;
  for (let i = 0; i < values.length; i++) if (i !== winner && values[i] > second) second = values[i];
  const margin = Number.isFinite(second) ? best - second : 0;
  return { winner, margin };
}
