#!/usr/bin/env node
// Fails when a module of the interface imports one from a layer above its own, or when code
// outside web/native/ reaches the bridge itself instead of the native contract. The layers,
// bottom to top; a module may import its own layer and the ones below:
//   0 lib   1 native, ui   2 stores   3 cloud, analytics   4 transcript   5 export
//   6 recording   7 views   8 shell   9 main.tsx, e2e
// Test files and test utilities are left out: a test may use anything.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");

const folderLayers = {
  lib: 0,
  native: 1,
  ui: 1,
  stores: 2,
  cloud: 3,
  analytics: 3,
  transcript: 4,
  export: 5,
  recording: 6,
  views: 7,
  shell: 8,
  e2e: 9,
};

// The layer of a module by its path below web/, or undefined for one outside every layer.
export function layerOf(path) {
  const parts = path.split("/");
  if (parts.length === 1) return parts[0] === "main.tsx" ? 9 : undefined;
  return folderLayers[parts[0]];
}

// Modules that only web/native/ may import: the bridge and the raw event group.
const nativeInside = new Set(["native/bridge.ts", "native/event.ts"]);

const isTest = (path) => /\.test\.tsx?$|\.testutil\.tsx?$/.test(path);

function sources(dir) {
  const found = [];
  for (const name of readdirSync(dir)) {
    if (name === "node_modules" || name === "dist" || name === "scripts" || name.startsWith(".")) continue;
    const full = join(dir, name);
    if (statSync(full).isDirectory()) found.push(...sources(full));
    else if (/\.tsx?$/.test(name) && !name.endsWith(".d.ts")) found.push(full);
  }
  return found;
}

const importPattern =
  /(?:\bimport|\bexport)\s*(?:type\s+)?(?:[\w$*{}\s,]+?\s*from\s*)?["']([^"']+)["']|\bimport\(\s*["']([^"']+)["']\s*\)/g;

function resolveTarget(fromFile, specifier) {
  const base = resolve(dirname(fromFile), specifier);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts")]) {
    try {
      if (statSync(candidate).isFile()) return candidate;
    } catch {
      // not this one
    }
  }
  return base;
}

export function breaches(root = web) {
  const found = [];
  for (const file of sources(root)) {
    const from = relative(root, file).split(sep).join("/");
    if (isTest(from)) continue;
    const fromLayer = layerOf(from);
    const text = readFileSync(file, "utf8");
    for (const match of text.matchAll(importPattern)) {
      const specifier = match[1] ?? match[2];
      // Packages, style sheets, images and raw files (a "?raw" import) have no layer.
      if (!specifier.startsWith(".") || /\.(css|svg|json)$|\?/.test(specifier)) continue;
      const to = relative(root, resolveTarget(file, specifier)).split(sep).join("/");
      const toLayer = layerOf(to);
      if (fromLayer === undefined || toLayer === undefined) {
        found.push(`no layer for ${from} -> ${to}`);
      } else if (toLayer > fromLayer) {
        found.push(`${from} imports ${to}, a layer above it`);
      } else if (nativeInside.has(to) && !from.startsWith("native/")) {
        found.push(`${from} imports ${to}; outside web/native/ go through the native contract`);
      }
    }
  }
  return found;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const found = breaches(process.argv[2] ? resolve(process.argv[2]) : web);
  for (const line of found) console.error(line);
  process.exit(found.length === 0 ? 0 : 1);
}
