// Bundles the stop-to-done scenario with the web project's own module resolution; run from web/
// with --outDir. No imports, so that it loads from outside web/.
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

export default {
  root: resolve(here, "../../web"),
  logLevel: "warn",
  build: {
    ssr: resolve(here, "scenario.ts"),
    emptyOutDir: true,
    target: "node20",
    rollupOptions: { output: { format: "es", entryFileNames: "scenario.mjs" } },
  },
  ssr: { noExternal: true },
};
