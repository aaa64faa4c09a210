// Stores at start with a stored live transcript of 10,000 segments, and addSegment as the
// transcript grows from 1,000 to 10,000, in chromium; the peer is the same store on the
// persistence extension's stock JSON storage. Best of several interleaved runs.
import { createServer } from "node:http";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const root = join(here, "../..");
const { build } = await import(join(root, "web/node_modules/vite/dist/node/index.js"));
const { chromium } = await import(join(root, "tests/web/node_modules/playwright-core/index.mjs"));
const runs = Number(process.env.RUNS ?? 5);

const dir = await mkdtemp(join(tmpdir(), "vokt-bench-stores-"));
await build({
  root: join(root, "web"),
  configFile: false,
  logLevel: "error",
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
  resolve: { alias: { zustand: join(root, "web/node_modules/zustand") } },
  build: {
    outDir: dir,
    emptyOutDir: false,
    target: "es2022",
    lib: { entry: join(here, "entry.ts"), formats: ["iife"], name: "voktBench", fileName: () => "bench.js" },
  },
});
await writeFile(join(dir, "index.html"), '<!doctype html><meta charset="utf-8"><script src="/bench.js"></script>');
const server = createServer(async (req, res) => {
  const file = req.url === "/bench.js" ? "bench.js" : "index.html";
  res.writeHead(200, { "Content-Type": file.endsWith(".js") ? "text/javascript" : "text/html" });
  res.end(await readFile(join(dir, file)));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/`;
const profile = await mkdtemp(join(tmpdir(), "vokt-bench-profile-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run", "--disable-quic"],
});
const page = context.pages()[0] ?? (await context.newPage());

async function freshPage() {
  await page.goto(url);
  await page.waitForFunction(() => window.bench !== undefined);
}

// Stored records as a user who recorded a long meeting leaves them.
await freshPage();
await page.evaluate(() => {
  const segments = Array.from({ length: 10_000 }, (_, i) => window.bench.segment(i));
  const record = JSON.stringify({ state: { segments }, version: 0 });
  localStorage.setItem("vokt-transcription-session", record);
  localStorage.setItem("bench-peer-transcription", record);
  localStorage.setItem("vokt-settings", JSON.stringify({ state: { recordingMode: "cloud", pauseBreakMs: 1500 }, version: 10 }));
  localStorage.setItem("vokt_auth", JSON.stringify({ token: "t", userId: "u", email: "e", expiresAt: 4102444800, isSignedIn: true }));
});

const best = { area: Infinity, load: Infinity, peerLoad: Infinity, add1k: Infinity, add10k: Infinity, peerAdd1k: Infinity,
  peerAdd10k: Infinity, flush1k: Infinity, flush10k: Infinity };
const rounds = 50;
for (let run = 0; run < runs; run++) {
  await freshPage();
  best.area = Math.min(best.area, await page.evaluate(() => window.bench.areaLoadMs()));
  // interleaved: every other start loads the peer first
  const order = run % 2 === 0 ? ["ours", "peer"] : ["peer", "ours"];
  for (const which of order) {
    if (which === "ours") best.load = Math.min(best.load, await page.evaluate(() => window.bench.loadOurs()));
    else best.peerLoad = Math.min(best.peerLoad, await page.evaluate(() => window.bench.loadPeer()));
  }
  for (const [count, ours, peer, flush] of [[1_000, "add1k", "peerAdd1k", "flush1k"], [10_000, "add10k", "peerAdd10k", "flush10k"]]) {
    best[ours] = Math.min(best[ours], await page.evaluate(([n, r]) => window.bench.addSegmentTime(window.ours.useTranscriptionStore, n, r), [count, rounds]));
    best[flush] = Math.min(best[flush], await page.evaluate(() => window.bench.flushTime()));
    best[peer] = Math.min(best[peer], await page.evaluate(([n, r]) => window.bench.addSegmentTime(window.peer, n, r), [count, rounds]));
  }
  // put the stored transcript back for the next start
  await page.evaluate(() => {
    const segments = Array.from({ length: 10_000 }, (_, i) => window.bench.segment(i));
    const record = JSON.stringify({ state: { segments }, version: 0 });
    localStorage.setItem("vokt-transcription-session", record);
    localStorage.setItem("bench-peer-transcription", record);
  });
}

const ms = (v) => `${v.toFixed(3)} ms`;
console.log(`web stores (chromium, best of ${runs}; peer: the same store on the stock JSON storage)`);
console.log(`  first touch of local storage (loads the area, shared): ${ms(best.area)}`);
console.log(`  all four stores ready, 10,000 stored segments: ${ms(best.load)}; peer transcript store alone: ${ms(best.peerLoad)}`);
console.log(`  addSegment with 1,000 present:  ${ms(best.add1k)}  peer ${ms(best.peerAdd1k)}`);
console.log(`  addSegment with 10,000 present: ${ms(best.add10k)}  peer ${ms(best.peerAdd10k)}  (ratio ours/peer ${(best.add10k / best.peerAdd10k).toFixed(2)})`);
console.log(`  growth 1,000 -> 10,000: ours x${(best.add10k / best.add1k).toFixed(2)}, peer x${(best.peerAdd10k / best.peerAdd1k).toFixed(2)}`);
console.log(`  the coalesced write of waiting appends: ${ms(best.flush1k)} at 1,000, ${ms(best.flush10k)} at 10,000 (local storage copying the record)`);

await context.close();
await rm(profile, { recursive: true, force: true });
server.close();
await rm(dir, { recursive: true, force: true });
