// Usage: node program_cpu.mjs TEST_BUILD BARE_WINDOW|- [ROUNDS] [SECONDS]
// CPU time of the whole program as a system monitor counts it: every thread of the native
// process and of its web view's processes, from /proc, per second of wall time; read only at the
// start and the end of each span, so that nothing of the meter runs in between. In turns of the
// same length: idle (the page open, the engine on, nothing recorded or previewed), recording both
// channels (the record button pressed on the test display, as a user presses it), and two
// parecords of the same two sources, which is the least any recorder of both can cost. The idle
// span is measured at the same time for a bare WebKitGTK window that shows a small page (when
// given), the least any window of a web view costs.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  cpuBetween,
  cpuSnapshot,
  describeCpu,
  endProgram,
  freshHome,
  removeHome,
  sleep,
  startProgram,
  startService,
  within,
} from "../support/programWindow.mjs";

const [app, bareWindow, roundsText, secondsText] = process.argv.slice(2);
const rounds = Math.max(1, Number(roundsText ?? 3));
const seconds = Math.max(5, Number(secondsText ?? 20));
const IDLE_GOAL_MS = 3;
const RECORDING_GOAL_RATIO = 1.0;

if (!process.env.PULSE_SERVER || !process.env.DISPLAY) {
  console.error("run under tests/harness/with-test-env.sh (needs its display and PulseAudio)");
  process.exit(1);
}

const run = (command, args) => execFileSync(command, args, { encoding: "utf8" });

// The sources that the process records from, by name.
function recordedSources(pid) {
  const names = new Map();
  for (const line of run("pactl", ["list", "short", "sources"]).split("\n")) {
    const [index, name] = line.split("\t");
    if (name) names.set(index, name);
  }
  const found = [];
  for (const block of run("pactl", ["list", "source-outputs"]).split("Source Output #").slice(1)) {
    const source = /^\s*Source: (\d+)$/m.exec(block)?.[1];
    const owner = /application\.process\.id = "(\d+)"/.exec(block)?.[1];
    if (Number(owner) === pid && names.has(source)) found.push(names.get(source));
  }
  return found;
}

async function waitUntil(what, check, ms = 30000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (check()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The program's window on the test display, and its record button's centre: on the row through
// the middle of the 96 px bar at the bottom, the middle of the button's green ring (where the
// button sits depends on the sidebar's width).
function recordButton(pid) {
  const ids = run("xdotool", ["search", "--onlyvisible", "--pid", String(pid)])
    .trim()
    .split("\n");
  const geometry = Object.fromEntries(
    run("xdotool", ["getwindowgeometry", "--shell", ids[0]])
      .trim()
      .split("\n")
      .map((line) => line.split("=")),
  );
  const [x0, y0, width, height] = ["X", "Y", "WIDTH", "HEIGHT"].map((key) => Number(geometry[key]));
  const y = y0 + height - 48;
  const screen = path.join(os.tmpdir(), `vokt-bench-screen-${process.pid}.png`);
  run("import", ["-window", "root", screen]);
  const row = run("convert", [screen, "-crop", `${width}x1+${x0}+${y}`, "+repage", "-depth", "8", "txt:-"]);
  fs.rmSync(screen, { force: true });
  const green = [];
  for (const line of row.split("\n")) {
    const m = /^(\d+),\d+: \((\d+),(\d+),(\d+)/.exec(line);
    if (m && Number(m[2]) < 60 && Number(m[3]) > 140 && Number(m[4]) < 100) green.push(Number(m[1]));
  }
  if (green.length === 0) throw new Error("no record button on the bar's row");
  return { x: x0 + Math.round((Math.min(...green) + Math.max(...green)) / 2), y };
}

function click({ x, y }) {
  run("xdotool", ["mousemove", "--sync", String(x), String(y), "click", "1"]);
}

function snapshotOf(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const text = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const rest = text.slice(text.lastIndexOf(")") + 2).split(" ");
      ticks += Number(rest[11]) + Number(rest[12]);
    } catch {
      // ended
    }
  }
  return { ticks, at: process.hrtime.bigint() };
}

// Two parecords of the sources the program records, for the same span.
async function parecordSpan(dir) {
  const recorders = ["meeting.monitor", "fakemic"].map((source, i) =>
    spawn("parecord", ["--latency-msec=20", "-d", source, path.join(dir, `peer-${i}.wav`)], { stdio: "ignore" }),
  );
  const pids = recorders.map((r) => r.pid);
  await waitUntil("parecord's streams", () => pids.every((pid) => recordedSources(pid).length === 1));
  const before = snapshotOf(pids);
  await sleep(seconds * 1000);
  const after = snapshotOf(pids);
  const ended = recorders.map((r) => new Promise((resolve) => r.once("exit", resolve)));
  for (const r of recorders) r.kill("SIGTERM");
  await Promise.all(ended);
  return ((after.ticks - before.ticks) * 10) / (Number(after.at - before.at) / 1e9);
}

// Speech-like signals, a different one per channel, as long as the whole run.
function players(dir) {
  const length = String(rounds * (3 * seconds + 30) + 60);
  const meeting = path.join(dir, "meeting.wav");
  const mic = path.join(dir, "mic.wav");
  run("sox", [
    "-n",
    "-r",
    "48000",
    "-c",
    "2",
    "-b",
    "16",
    meeting,
    "synth",
    length,
    "pinknoise",
    "tremolo",
    "4",
    "90",
    "vol",
    "0.3",
  ]);
  run("sox", [
    "-n",
    "-r",
    "44100",
    "-c",
    "2",
    "-b",
    "16",
    mic,
    "synth",
    length,
    "brownnoise",
    "tremolo",
    "0.3",
    "100",
    "vol",
    "0.4",
  ]);
  return [
    spawn("paplay", ["--latency-msec=20", "-d", "meeting", meeting], { stdio: "ignore" }),
    spawn("paplay", ["--latency-msec=20", "-d", "micfeed", mic], { stdio: "ignore" }),
  ];
}

const service = await startService();
const home = freshHome("cpu");
const program = startProgram(app, home);
const pid = program.child.pid;
const best = { idle: null, recording: null, hidden: null, peer: Infinity, bare: null };
let playing = [];
try {
  if ((await within(service.shown(), 60000)) === null) throw new Error("the interface was not shown within 60 s");
  await waitUntil("the engine's meeting channel", () => recordedSources(pid).includes("meeting.monitor"));
  playing = players(home);
  await sleep(3000); // an idle null sink delivers after up to 2 s
  const button = recordButton(pid);

  for (let round = 1; round <= rounds; round += 1) {
    let bare = null;
    if (bareWindow !== "-") {
      const bareHome = freshHome("cpu-bare");
      const shown = service.shown();
      bare = { home: bareHome, program: startProgram(bareWindow, bareHome) };
      if ((await within(shown, 60000)) === null) throw new Error("the bare window was not shown within 60 s");
      await sleep(3000);
    }
    let before = cpuSnapshot(pid);
    const bareBefore = bare && cpuSnapshot(bare.program.child.pid);
    await sleep(seconds * 1000);
    const idle = cpuBetween(before, cpuSnapshot(pid));
    if (bare) {
      bare.figure = cpuBetween(bareBefore, cpuSnapshot(bare.program.child.pid));
      await endProgram(bare.program);
      removeHome(bare.home);
    }

    click(button);
    await waitUntil("the microphone stream of the recording", () => recordedSources(pid).includes("fakemic"));
    before = cpuSnapshot(pid);
    await sleep(seconds * 1000);
    const recording = cpuBetween(before, cpuSnapshot(pid));
    // The same recording with the window unmapped (hidden, as when minimised): what the recording costs without the page's
    // painting.
    const window = run("xdotool", ["search", "--onlyvisible", "--pid", String(pid)])
      .trim()
      .split("\n")[0];
    run("xdotool", ["windowunmap", "--sync", window]);
    before = cpuSnapshot(pid);
    await sleep(seconds * 1000);
    const hidden = cpuBetween(before, cpuSnapshot(pid));
    run("xdotool", ["windowmap", "--sync", window]);
    await sleep(1000);
    click(button);
    await waitUntil("the end of the recording", () => !recordedSources(pid).includes("fakemic"));
    await sleep(3000); // the save after the stop

    const peer = await parecordSpan(home);
    console.log(
      `round ${round}: idle ${idle.msPerSecond.toFixed(2)} ms/s, recording ${recording.msPerSecond.toFixed(2)} ms/s, ` +
        `two parecords ${peer.toFixed(2)} ms/s`,
    );
    console.log(`    idle ${describeCpu(idle)}`);
    if (bare)
      console.log(
        `    bare window, idle at the same time: ${bare.figure.msPerSecond.toFixed(2)} ms/s, ${describeCpu(bare.figure)}`,
      );
    console.log(`    recording ${describeCpu(recording)}`);
    console.log(`    recording, window hidden: ${hidden.msPerSecond.toFixed(2)} ms/s, ${describeCpu(hidden)}`);
    if (best.idle === null || idle.msPerSecond < best.idle.msPerSecond) best.idle = idle;
    if (best.recording === null || recording.msPerSecond < best.recording.msPerSecond) best.recording = recording;
    best.peer = Math.min(best.peer, peer);
    if (best.hidden === null || hidden.msPerSecond < best.hidden.msPerSecond) best.hidden = hidden;
    if (bare && (best.bare === null || bare.figure.msPerSecond < best.bare.msPerSecond)) best.bare = bare.figure;
  }
} finally {
  for (const player of playing) player.kill("SIGTERM");
  await endProgram(program);
  await service.close();
  removeHome(home);
}

const ratio = best.recording.msPerSecond / best.peer;
console.log(`whole program (native process and web view processes), best of ${rounds} rounds of ${seconds} s:`);
console.log(
  `  idle, page open and engine on: ${best.idle.msPerSecond.toFixed(2)} ms of CPU per second (goal <= ${IDLE_GOAL_MS})`,
);
if (best.bare)
  console.log(`  a bare WebKitGTK window, idle at the same time: ${best.bare.msPerSecond.toFixed(2)} ms/s`);
const native = (figure) => figure.byProcess.get(path.basename(app).slice(0, 15)) ?? 0;
console.log(`    of which the native process: ${native(best.idle).toFixed(2)} ms/s`);
console.log(`  recording both channels: ${best.recording.msPerSecond.toFixed(2)} ms/s`);
console.log(`    of which the native process: ${native(best.recording).toFixed(2)} ms/s`);
console.log(`  recording, window hidden: ${best.hidden.msPerSecond.toFixed(2)} ms/s`);
console.log(`    of which the native process: ${native(best.hidden).toFixed(2)} ms/s`);
console.log(`  two parecords of the same sources: ${best.peer.toFixed(2)} ms/s`);
console.log(`  ratio recording / parecords: ${ratio.toFixed(2)} (goal <= ${RECORDING_GOAL_RATIO.toFixed(1)})`);
console.log(
  `  ratio recording with the window hidden / parecords: ${(best.hidden.msPerSecond / best.peer).toFixed(2)}`,
);
