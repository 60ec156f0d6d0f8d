// Unit tests of the interface: jsdom with Testing Library's matchers.
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";

export default defineConfig({
  plugins: [react()],
  define: {
    __ZEL_WHISPERX_MODEL_VERSION__: JSON.stringify(
      readFileSync(new URL("../cloud/whisperx_model_version.txt", import.meta.url), "utf8").trim(),
    ),
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./vitest.setup.ts"],
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**"],
    restoreMocks: true,
    // Tests wait on conditions, never on the clock; the limits only catch a hang, and must hold on a
    // loaded two-core machine, where a file's first render alone can take seconds.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
