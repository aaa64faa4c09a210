// Usage: node window_start.mjs TEST_BUILD FLOOR [RUNS]
// Exec -> interface shown, for a first start on a fresh home and a warm start (the second start
// on the same home), of the program and of a bare WebKitGTK window, both measured the same way:
// the page notes, two frames after its content is in the document, to a local service on the
// test build's cloud port (which also answers the start gate's configuration call), and the
// service takes the time it hears the note. Both clocks are monotonic (process.hrtime), so exec
// and the note are on one time line. The program and the floor start in turn; the best of each
// counts.
import { endProgram, freshHome, removeHome, startProgram, startService, within } from "../support/programWindow.mjs";

const [app, floor, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 5);
const GOAL = 1.2;
const limitMs = 30000;
const service = await startService();

// One start in `home`: milliseconds from exec to the note, and where the page's time went.
async function timeOne(binary, home) {
  const startWall = Date.now();
  const start = process.hrtime.bigint();
  const shown = service.shown();
  const program = startProgram(binary, home);
  const note = await within(shown, limitMs);
  await endProgram(program);
  if (note === null) return null;
  return { ms: Number(note.at - start) / 1e6, steps: note.timeline ? stepsSinceExec(note.timeline, startWall) : [] };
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
    const span =
      step.end > step.start ? ` .. ${step.end.toFixed(0).padStart(5)} (${(step.end - step.start).toFixed(0)} ms)` : "";
    console.log(`    ${step.start.toFixed(0).padStart(5)}${span}  ${step.name}`);
  }
}

const navigation = (r) => r?.steps[0]?.end;
const figure = (r) =>
  r === null ? "none in 30 s" : `${r.ms.toFixed(1)} ms (navigation at ${navigation(r).toFixed(0)})`;

// A first start on a fresh home, then a warm one on the same home.
async function twoStarts(binary, tag) {
  const home = freshHome(tag);
  const first = await timeOne(binary, home);
  const warm = await timeOne(binary, home);
  removeHome(home);
  return { first, warm };
}

const all = { app: { first: [], warm: [] }, floor: { first: [], warm: [] } };
for (let run = 1; run <= runs; run += 1) {
  const a = await twoStarts(app, "app");
  const f = await twoStarts(floor, "floor");
  console.log(
    `run ${run}: program first ${figure(a.first)}, warm ${figure(a.warm)}; ` +
      `bare web view first ${figure(f.first)}, warm ${figure(f.warm)}`,
  );
  for (const [who, starts] of [
    ["app", a],
    ["floor", f],
  ]) {
    for (const kind of ["first", "warm"]) if (starts[kind] !== null) all[who][kind].push(starts[kind]);
  }
}
await service.close();

const best = (list) => list.reduce((b, r) => (b === null || r.ms < b.ms ? r : b), null);
let failed = false;
for (const kind of ["first", "warm"]) {
  const a = best(all.app[kind]);
  const f = best(all.floor[kind]);
  if (a === null || f === null) {
    console.log(`${kind} start: no figures`);
    failed = true;
    continue;
  }
  console.log(`${kind} start: where the program's best run went (ms since exec):`);
  printSteps(a.steps);
  console.log(`${kind} start: where the bare web view's best run went:`);
  printSteps(f.steps);
  console.log(
    `${kind === "first" ? "first start, fresh home" : "warm start, same home"}: exec -> interface shown, best of ` +
      `${runs}: program ${a.ms.toFixed(1)} ms, bare web view ${f.ms.toFixed(1)} ms, ratio ${(a.ms / f.ms).toFixed(3)} ` +
      `(goal <= ${GOAL})`,
  );
}
if (failed) process.exit(1);
