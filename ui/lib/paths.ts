// Parts of local paths, for both separators the recorders' folders use.

/** The last segment of a path, after the last "/" or "\\". */
export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}
