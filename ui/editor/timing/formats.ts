// The time range of a word as the proofreader shows it.
import { formatSecondsPrecise } from "../../lib/timeText";
import { EN_DASH_SEPARATOR } from "./constants";

export function formatTimeRange(a: number, b: number): string {
  return `${formatSecondsPrecise(a)}${EN_DASH_SEPARATOR}${formatSecondsPrecise(b)}`;
}
