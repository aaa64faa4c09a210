// Builds page.ts with the interface's packages into one script beside a page that loads it.
// Usage: node bundle.mjs OUT_DIR   (prints the page's path)
import { writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "../../web");
const out = resolve(process.argv[2]);
const { build } = await import(
  join(web, "node_modules/vite/dist/node/index.js")
);
await build({
  root: web,
  configFile: false,
  logLevel: "error",
  envDir: false,
  build: {
    outDir: out,
    emptyOutDir: true,
    minify: true,
    target: "es2022",
    lib: {
      entry: join(here, "page.ts"),
      formats: ["iife"],
      name: "voktChunkBench",
      fileName: () => "page.js",
    },
  },
});
writeFileSync(
  join(out, "index.html"),
  '<!doctype html><meta charset="utf-8"><script src="page.js"></script>\n',
);
console.log(join(out, "index.html"));
