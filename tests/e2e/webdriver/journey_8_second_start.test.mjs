// The journey, step 8: starting the program again while its window is open (and minimised)
// brings that window forward. The second start ends by itself; no second window opens and no
// second recorder starts.
//
// Both starts are plain ones, as from the desktop: a run driven by WebDriver is an instance of
// its own and would not hand over.

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { waitFor } from "./harness.mjs";
import { journeyStep } from "./journey.mjs";

const journey = journeyStep(8, { driven: false });
const { world } = journey;
const program = process.env.VOKT_TEST_BUILD;

const iconic = (id) => /window state: Iconic/.test(world.run("xprop", "-id", id, "WM_STATE"));
// Every shown window of the program's class, whichever process made it.
const programWindows = () => world.xlines("search", "--onlyvisible", "--classname", `^${path.basename(program)}$`);
const logText = () => fs.readFileSync(path.join(world.env.XDG_DATA_HOME, "com.vokt.desktop", "logs", "vokt.log"), "utf8");
const count = (text, pattern) => (text.match(pattern) ?? []).length;
// Running processes of the program's file in this test's world: those with its data folder
// and its session bus, as every start by this user in this session has. Other suites that run
// the program at the same time have worlds of their own and are not counted.
const ownWorld = (pid) => {
  const environ = fs.readFileSync(`/proc/${pid}/environ`, "latin1").split("\0");
  return environ.includes(`XDG_DATA_HOME=${world.env.XDG_DATA_HOME}`) &&
    environ.includes(`DBUS_SESSION_BUS_ADDRESS=${world.env.DBUS_SESSION_BUS_ADDRESS}`);
};
const programProcesses = () =>
  fs.readdirSync("/proc").filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return fs.readlinkSync(`/proc/${pid}/exe`) === fs.realpathSync(program) &&
        !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8")) && ownWorld(pid);
    } catch {
      return false;
    }
  });
const start = () => {
  const child = spawn(program, [], { env: world.env, stdio: "ignore" });
  world.pids.push(child.pid);
  return child;
};
// How `child` ended (its code or signal), or a text saying that it still runs after `ms`. The
// timer goes with the end, so that it holds the test run no longer than the program.
const ended = (child, ms) =>
  new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve(child.signalCode ?? child.exitCode);
    const timer = setTimeout(() => resolve(`still running after ${ms} ms`), ms);
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      resolve(signal ?? code);
    });
  });
// The end of the first program's log, for a failure's message.
const logTail = () => logText().split("\n").slice(-40).join("\n");

test("a second start brings the open window forward and runs no second window or recorder", async () => {
  const first = start();
  const [id] = await waitFor(() => {
    const ids = world.xlines("search", "--onlyvisible", "--pid", String(first.pid));
    return ids.length === 1 ? ids : null;
  }, "the program's window", 60000);
  await waitFor(() => world.busName("com.vokt.desktop"), "the single-instance name");
  await waitFor(() => /Session recorder thread started/.test(logText()), "the first program's recorder");
  journey.displayShot("first-window");
  world.x("windowminimize", id);
  await waitFor(() => iconic(id), "the window minimised");

  const second = start();
  assert.equal(await ended(second, 30000), 0, `the second start ends by itself; the first program's log:\n${logTail()}`);
  await waitFor(() => !iconic(id) && world.xlines("getactivewindow")[0] === id, "the first window forward");
  journey.displayShot("window-forward");
  assert.deepEqual(programWindows(), [id], "one window");
  assert.deepEqual(programProcesses(), [String(first.pid)], "one program");
  // The request reached the first program; the second started neither a program of its own
  // nor a recorder.
  await waitFor(() => logText().includes("Ny start begärd medan appen körde (1 fönster)"), "the first program told");
  const log = logText();
  assert.equal(count(log, /=== Vokt .* startad/g), 1, "one program start in the log");
  assert.equal(count(log, /Session recorder thread started/g), 1, "one recorder");

  first.kill("SIGTERM");
  assert.equal(await ended(first, 30000), 0, `the first program ends; its log:\n${logTail()}`);
});
