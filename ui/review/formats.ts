// Small display formats shared by the review panels.

export function localDateTime(value: string | number | Date | null | undefined): string | null {
  if (value === null || value === undefined || value === "") return null;
  const d = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(d.getTime())) return null;
  return d.toLocaleString(undefined, { hourCycle: "h23" });
}

/** Bytes as "B" below 1,024, then KB, MB or GB with two decimals. */
export function formatFileSize(bytes: number | string | null | undefined): string {
  const n = typeof bytes === "string" ? Number(bytes) : bytes;
  if (n === null || n === undefined || !Number.isFinite(n)) return "--";
  if (n < 1024) return `${n} B`;
  const units = ["KB", "MB", "GB"];
  let v = n / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v.toFixed(2)} ${units[i]}`;
}

export function formatBitrate(bitsPerSecond: number | string | null | undefined): string {
  const n = typeof bitsPerSecond === "string" ? Number(bitsPerSecond) : bitsPerSecond;
  if (n === null || n === undefined || !Number.isFinite(n)) return "--";
  return `${(n / 1000).toFixed(0)} kbps`;
}
