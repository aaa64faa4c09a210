// Bundles the logic modules of the interface (entry.ts, or another entry) for chromium with the web project's own
// Vite, with the build settings a test needs (cloud address, analytics key and host).
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const webDir = fileURLToPath(new URL("../../../web/", import.meta.url));
const entry = fileURLToPath(new URL("./entry.ts", import.meta.url));

export interface ClientBundle {
  dir: string;
  remove(): Promise<void>;
}

export async function bundleClient(env: Record<string, string>, entryFile: string = entry): Promise<ClientBundle> {
  const vitePath = join(webDir, "node_modules/vite/dist/node/index.js");
  const { build } = (await import(vitePath)) as typeof import("vite");
  const dir = await mkdtemp(join(tmpdir(), "vokt-client-"));
  const define: Record<string, string> = { "process.env.NODE_ENV": JSON.stringify("production") };
  for (const [key, value] of Object.entries(env)) define[`import.meta.env.${key}`] = JSON.stringify(value);
  await build({
    root: webDir,
    configFile: false,
    logLevel: "error",
    envDir: false,
    define,
    // React as the interface has it (the web project's packages); the tests' folder has none.
    resolve: { alias: [{ find: /^(react|react-dom)(\/.*)?$/, replacement: `${webDir}node_modules/$1$2` }] },
    build: {
      outDir: dir,
      emptyOutDir: false,
      minify: false,
      target: "es2022",
      lib: { entry: entryFile, formats: ["iife"], name: "voktTest", fileName: () => "client.js" },
    },
  });
  await writeFile(
    join(dir, "index.html"),
    '<!doctype html><html lang="sv"><head><meta charset="utf-8"><title>vokt test</title></head>' +
      '<body><div id="root"></div><script src="/client.js"></script></body></html>',
  );
  return { dir, remove: () => rm(dir, { recursive: true, force: true }) };
}
