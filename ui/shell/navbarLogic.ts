// The navigation bar's decisions, kept apart from its markup.
import { pad } from "../lib/timeText";
import type { SyncSummary } from "./stores";

const SCROLL_THRESHOLD = 10;

/** Shown or hidden after a scroll to `y`, given the previous event's offset. */
export function barVisibleAfterScroll(prevY: number, y: number, visible: boolean): boolean {
  if (y < SCROLL_THRESHOLD) return true;
  if (y > prevY + SCROLL_THRESHOLD) return false;
  if (y < prevY - SCROLL_THRESHOLD) return true;
  return visible;
}

export function isRouteActive(path: string, href: string): boolean {
  return path === href || path.startsWith(`${href}/`);
}

export interface SyncButtonView {
  issue: boolean;
  tone: "amber" | "blue" | "dim";
  tooltip: string;
  ariaLabel: string;
  dot: boolean;
}

export function syncButtonView(busy: boolean, label: string, summary: SyncSummary | null): SyncButtonView {
  const issue = Boolean(summary && ((summary.errors?.length ?? 0) > 0 || summary.skipped));
  let tooltip: string;
  if (busy) tooltip = label || "Syncing cloud data…";
  else if (issue) tooltip = "Last sync had issues — click for details";
  else if (summary) {
    const d = new Date(summary.at);
    tooltip = `Synced ${d.getHours()}:${pad(d.getMinutes())}\nDouble-click to view summary, click to sync now`;
  } else tooltip = "Sync now";
  return {
    issue,
    tone: issue ? "amber" : busy ? "blue" : "dim",
    tooltip,
    ariaLabel: busy ? "Cloud sync in progress" : issue ? "Cloud sync had issues — view details" : "Sync cloud data now",
    dot: issue && !busy,
  };
}
