// The recording's start time read from a recorder file name such as "court_20240315-0930_2.trm".

export type ParsedRecordingTime =
  | { detected: false }
  | { detected: true; timestamp: Date; rawMatch: string; year: number; month: number; day: number; hour: number; minute: number };

const FORM = /_(\d{8})-(\d{4})_/;

export function parseRecordingTimeFromFilename(name: string | null | undefined): ParsedRecordingTime {
  if (!name) return { detected: false };
  const m = FORM.exec(name);
  if (!m) return { detected: false };
  const year = Number(m[1].slice(0, 4));
  const month = Number(m[1].slice(4, 6));
  const day = Number(m[1].slice(6, 8));
  const hour = Number(m[2].slice(0, 2));
  const minute = Number(m[2].slice(2, 4));
  if (year < 1900 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) {
    return { detected: false };
  }
  // Built from numbers, never from a date text, so every engine reads it the same way; a day past
  // the month's end rolls over and is caught by the round trip.
  const timestamp = new Date(year, month - 1, day, hour, minute, 0, 0);
  if (timestamp.getFullYear() !== year || timestamp.getMonth() !== month - 1 || timestamp.getDate() !== day) {
    return { detected: false };
  }
  return { detected: true, timestamp, rawMatch: m[0], year, month, day, hour, minute };
}

/** "03/15/2024, 09:30:00". */
export function formatRecordingTime(d: Date): string {
  return d.toLocaleString("en-US", {
    month: "2-digit",
    day: "2-digit",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    hourCycle: "h23",
  });
}

const kSameStartMs = 60000;

export function shouldOfferRecordingTime(parsed: ParsedRecordingTime, currentStartTime: string | null | undefined): boolean {
  if (!parsed.detected) return false;
  if (!currentStartTime) return true;
  const current = new Date(currentStartTime).getTime();
  if (Number.isNaN(current)) return true;
  return Math.abs(current - parsed.timestamp.getTime()) >= kSameStartMs;
}
