// Builds the transcript view's browser-test page on its own, outside the program's interface.
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig({
  root: here,
  base: "/__view-harness/",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: fileURLToPath(new URL("../../../../build/view-harness", import.meta.url)),
    emptyOutDir: true,
    target: "safari15",
    minify: false,
  },
});
