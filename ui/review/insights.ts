// Ordering and labels of the review insights: checkpoints, saved selections and overtalk regions.

export interface Checkpoint {
  id: string;
  time: number;
  note?: string;
}

export interface SavedSelection {
  id: string;
  start: number;
  end: number;
  createdAt: number;
  status?: string;
  transcribedText?: string;
}

export interface OvertalkRegion {
  start: number;
  end: number;
  channels: number[];
}

const kJumpLeadSec = 0.5;
export const jumpTarget = (t: number) => Math.max(0, t - kJumpLeadSec);

export const sortCheckpoints = (list: Checkpoint[]) => [...list].sort((a, b) => a.time - b.time);
export const sortSelections = (list: SavedSelection[]) => [...list].sort((a, b) => b.createdAt - a.createdAt);
export const sortOvertalk = (list: OvertalkRegion[]) => [...list].sort((a, b) => a.start - b.start);

export function selectionDuration(start: number, end: number): string {
  const d = Math.max(0, end - start);
  if (d < 60) return `${d.toFixed(1)}s`;
  return `${Math.floor(d / 60)}m ${Math.floor(d % 60)}s`;
}

export const channelList = (channels: number[]) => channels.map((c) => `Ch ${c + 1}`).join(", ");

export function statusColour(status: string | undefined): string {
  switch (status) {
    case "completed":
      return "bg-green-100 text-green-800";
    case "processing":
      return "bg-yellow-100 text-yellow-800";
    case "error":
      return "bg-red-100 text-red-800";
    default:
      return "bg-gray-100 text-gray-700";
  }
}
