// Usage: node window_start.mjs TEST_BUILD FLOOR [RUNS]
// The test build starts with a fresh home each time; a local service on its cloud port answers
// the start gate's configuration call with a good answer and notes when the page says that the
// interface behind the gate has been painted. The floor (a bare WebKitGTK window with a tiny
// page) writes the monotonic time of its load to a report file. Both clocks are CLOCK_MONOTONIC
// (process.hrtime is), so exec and the two end points are on one time line.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

const [app, floor, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 5);
const CLOUD_PORT = 47607;
const limitMs = 30000;

const goodConfig = { maintenance_mode: false, message: "", min_version: "0.1.0", latest_version: "0.12.6", motd: "" };
let shown = null;
let configAsked = null; // when the page asked for the configuration, in this run
let timeline = null; // the page's own account of its start, sent with the note

const server = http.createServer((request, response) => {
  const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*" };
  if (request.url === "/__control/interface-shown") {
    const at = process.hrtime.bigint();
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      try {
        timeline = JSON.parse(body);
      } catch {
        timeline = null;
      }
      shown?.(at);
    });
    response.writeHead(204).end();
    return;
  }
  if (request.method === "OPTIONS") {
    response.writeHead(204, cors).end();
    return;
  }
  const isConfig = request.url.startsWith("/api/v1/system/config");
  if (isConfig && configAsked === null) configAsked = process.hrtime.bigint();
  const body = isConfig ? goodConfig : {};
  response.writeHead(200, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify(body));
});
await new Promise((resolve) => server.listen(CLOUD_PORT, "127.0.0.1", resolve));

function freshHome(tag) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `vokt-window-start-${tag}-`));
  for (const sub of ["data", "cache", "config", "tmp"]) fs.mkdirSync(path.join(home, sub));
  return home;
}

function environment(home, extra) {
  const { VOKT_BENCH_PAGE: _page, ...inherited } = process.env; // the floor shows its own tiny page
  return {
    ...inherited,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    TMPDIR: path.join(home, "tmp"),
    ...extra,
  };
}

// Starts `binary`, waits for `until(child, home)` to give the monotonic end time in ns, stops the
// child by its pid and waits for it to end. Answers milliseconds, or null after the limit.
async function timeOne(binary, tag, until) {
  const home = freshHome(tag);
  configAsked = null;
  timeline = null;
  const startWall = Date.now();
  const start = process.hrtime.bigint();
  const child = spawn(binary, [], { env: environment(home, until.env?.(home)), stdio: "ignore" });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  let timer;
  const end = await Promise.race([
    until.wait(home),
    new Promise((resolve) => (timer = setTimeout(() => resolve(null), limitMs))),
  ]);
  clearTimeout(timer);
  process.kill(child.pid, "SIGTERM");
  await exited;
  if (!process.env.VOKT_BENCH_KEEP) fs.rmSync(home, { recursive: true, force: true });
  if (end === null) return null;
  return {
    ms: Number(end - start) / 1e6,
    configMs: configAsked === null ? null : Number(configAsked - start) / 1e6,
    steps: timeline ? stepsSinceExec(timeline, startWall) : null,
  };
}

// The page's timeline on the exec's time line (wall clock, so to the millisecond): one line per
// step, in the order the steps began.
function stepsSinceExec(line, startWall) {
  const offset = line.origin - startWall;
  const steps = line.entries.map((e) => ({ name: e.name, start: offset + e.start, end: offset + e.end }));
  steps.unshift({ name: "exec -> page navigation starts", start: 0, end: offset });
  steps.sort((a, b) => a.start - b.start);
  return steps;
}

function printSteps(steps) {
  for (const step of steps) {
    const span = step.end > step.start ? ` .. ${step.end.toFixed(0).padStart(5)} (${(step.end - step.start).toFixed(0)} ms)` : "";
    console.log(`    ${step.start.toFixed(0).padStart(5)}${span}  ${step.name}`);
  }
}

const interfaceShown = {
  wait: () => new Promise((resolve) => (shown = (at) => ((shown = null), resolve(at)))),
};

const floorPainted = {
  env: (home) => ({ VOKT_BENCH_REPORT: path.join(home, "load.txt") }),
  wait: (home) =>
    new Promise((resolve) => {
      const report = path.join(home, "load.txt");
      const look = () => {
        const text = fs.existsSync(report) ? fs.readFileSync(report, "utf8") : "";
        if (text.endsWith("\n")) resolve(BigInt(text.trim().split("\n")[0]));
        else setTimeout(look, 1);
      };
      look();
    }),
};

const figures = { app: [], floor: [] };
let bestApp = null;
for (let run = 1; run <= runs; run += 1) {
  const a = await timeOne(app, "app", interfaceShown);
  const f = await timeOne(floor, "floor", floorPainted);
  console.log(`run ${run}: program exec -> interface shown ${a?.ms.toFixed(1) ?? "none in 30 s"} ms ` +
    `(configuration asked at ${a?.configMs?.toFixed(1) ?? "-"} ms); ` +
    `bare web view exec -> first paint ${f?.ms.toFixed(1) ?? "none in 30 s"} ms`);
  if (a !== null) figures.app.push(a.ms);
  if (a?.steps && process.env.VOKT_BENCH_STEPS) printSteps(a.steps);
  if (a !== null && (bestApp === null || a.ms < bestApp.ms)) bestApp = a;
  if (f !== null) figures.floor.push(f.ms);
}
server.close();
if (bestApp?.steps) {
  console.log("where the best run's time went (ms since exec):");
  printSteps(bestApp.steps);
}
if (figures.app.length === 0 || figures.floor.length === 0) process.exit(1);
const best = (list) => Math.min(...list);
const ratio = best(figures.app) / best(figures.floor);
console.log(`exec -> interface shown, best of ${runs}: program ${best(figures.app).toFixed(1)} ms, ` +
  `bare web view ${best(figures.floor).toFixed(1)} ms, ratio ${ratio.toFixed(3)} (goal <= 1.3)`);
