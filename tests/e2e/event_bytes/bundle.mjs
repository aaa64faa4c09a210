// Builds a page script (by default page.ts beside this file) with the interface's packages into
// one script beside a page that loads it.
// Usage: node bundle.mjs OUT_DIR [ENTRY] [--minify]   (prints the page's path)
import { writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "../../../web");
const [outArg, ...rest] = process.argv.slice(2);
const out = resolve(outArg);
const minify = rest.includes("--minify");
const entry = resolve(rest.find((arg) => !arg.startsWith("--")) ?? join(here, "page.ts"));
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
    minify,
    target: "es2022",
    lib: {
      entry,
      formats: ["iife"],
      name: "voktPage",
      fileName: () => "page.js",
    },
  },
});
writeFileSync(
  join(out, "index.html"),
  '<!doctype html><meta charset="utf-8"><script src="page.js"></script>\n',
);
console.log(join(out, "index.html"));
