// Copies the interface's free fonts and their licences from their npm packages into public/fonts,
// where the build carries them as /fonts/<file>.
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const out = join(root, "public", "fonts");
mkdirSync(out, { recursive: true });

const fonts = [
  { pkg: "montserrat", file: "montserrat-latin-700-normal.woff", as: "Montserrat-Bold.woff", licence: "LICENSE-Montserrat.txt" },
  { pkg: "inter", file: "inter-latin-400-normal.woff", as: "Inter-Regular.woff", licence: "LICENSE-Inter.txt" },
];
for (const f of fonts) {
  const base = join(root, "node_modules", "@fontsource", f.pkg);
  copyFileSync(join(base, "files", f.file), join(out, f.as));
  copyFileSync(join(base, "LICENSE"), join(out, f.licence));
}
