// The page's own part of a cloud chunk at 100 and at 2,000 segments (best of several runs).
// Goal: at most 30 ms per chunk at 2,000 segments, and at most twice the time at 100.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const root = join(here, "../..");
const { build } = await import(join(root, "web/node_modules/vite/dist/node/index.js"));
const runs = Number(process.env.RUNS ?? 5);

const dir = await mkdtemp(join(tmpdir(), "vokt-bench-recording-"));
await build({
  root: join(root, "web"),
  configFile: false,
  logLevel: "error",
  build: {
    outDir: dir,
    emptyOutDir: false,
    target: "node20",
    minify: false,
    lib: { entry: join(here, "entry.ts"), formats: ["es"], fileName: () => "bench.mjs" },
    rollupOptions: { external: [/^node:/] },
  },
});
const { perChunk } = await import(pathToFileURL(join(dir, "bench.mjs")).href);
await perChunk(100, 50);
const best = { 100: Infinity, 2000: Infinity };
for (let r = 0; r < runs; r++) {
  for (const size of [100, 2000]) best[size] = Math.min(best[size], await perChunk(size, 100));
}
await rm(dir, { recursive: true, force: true });
const ratio = best[2000] / best[100];
console.log(`cloud chunk, page part: ${best[100].toFixed(3)} ms at 100 segments, ${best[2000].toFixed(3)} ms at 2,000 (x${ratio.toFixed(2)})`);
console.log(`goal: <= 30 ms at 2,000 and <= x2 of 100: ${best[2000] <= 30 && ratio <= 2 ? "met" : "NOT met"}`);
