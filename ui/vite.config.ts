// Interface build: one page, scripts and the style sheet under /assets with hashed names.
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The program carries every file itself; inlining small assets would hide them from the table.
    assetsInlineLimit: 0,
    target: "safari15",
  },
});
