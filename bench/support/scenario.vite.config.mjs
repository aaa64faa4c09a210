// Bundles a benchmark's scenario runner (the file VOKT_BENCH_SCENARIO) for Node with the web
// project's own module resolution, lazy chunks included; run from web/ with --outDir.
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const scenario = process.env.VOKT_BENCH_SCENARIO;
if (!scenario) throw new Error("VOKT_BENCH_SCENARIO names the scenario to bundle");

export default {
  root: resolve(here, "../../web"),
  logLevel: "warn",
  build: {
    ssr: resolve(scenario),
    emptyOutDir: true,
    target: "node20",
    rollupOptions: { output: { format: "es", entryFileNames: "scenario.mjs" } },
  },
  ssr: { noExternal: true },
};
