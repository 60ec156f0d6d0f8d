// Interface build: one page, scripts and the style sheet under /assets with hashed names.
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { readFileSync } from "node:fs";

// The companion service's default address comes from the same file as the native build's setting,
// unless VITE_DEFAULT_QUARN_BASE_URL is given.
const defaultQuarnBaseUrl =
  process.env.VITE_DEFAULT_QUARN_BASE_URL ||
  readFileSync(new URL("../companion/default_base_url.txt", import.meta.url), "utf8").trim();

// The WhisperX model version predictions ask for by default; the native recipe runner reads the same file.
const whisperxModelVersion = readFileSync(new URL("../cloud/whisperx_model_version.txt", import.meta.url), "utf8").trim();

export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  define: {
    "import.meta.env.VITE_DEFAULT_QUARN_BASE_URL": JSON.stringify(defaultQuarnBaseUrl),
    __ZEL_WHISPERX_MODEL_VERSION__: JSON.stringify(whisperxModelVersion),
  },
  // Escaped to ASCII, a script's text is held with one byte a character by the page's script engine
  // instead of two (one character outside Latin-1 would widen the whole 1 MB source).
  esbuild: { charset: "ascii" },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  // Scripts and style sheets name the files they load relative to themselves, so that a page served
  // from under a folder of its own (the browser host's token folder) loads them from there too.
  experimental: {
    renderBuiltUrl: (_file, { hostType }) => (hostType === "js" || hostType === "css" ? { relative: true } : undefined),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The program carries every file itself; inlining small assets would hide them from the table.
    assetsInlineLimit: 0,
    target: "safari15",
  },
});
