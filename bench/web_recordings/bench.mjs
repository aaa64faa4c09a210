// Usage: node bench.mjs (RUNS, default 5)
// The library page over 1,000 meetings (each with 40 cloud segments, as a long-used library has)
// in the real window of the test build, on two roads side by side, in interleaved runs:
//  - the user's road: the program started as a user starts it, without WebDriver, so that it
//    paints as it does for a user without a GPU (no compositing, Skia on the processor); the
//    benchmark's scripts reach its page through a script channel of the test build;
//  - the WebDriver road: the program under a WebDriver session, which keeps compositing on a
//    software GL (a road users do not take).
// Per run and road: from the real pointer's press on "Inspelningar" to the frame that shows the
// first rows (goal: 300 ms); then every frame's time while the list scrolls, twice: a step of
// 40 px every frame for four seconds (the page scrolls itself), and the real mouse wheel turned
// 20 notches a second for four seconds over the list, as a user scrolls (goal for both: 95 % of
// frames under 20 ms, 60 frames a second). Beside them, as the peer, the same window scrolls a
// plain list of as many static rows of the same height (no script, no React) both ways: on a
// loaded machine, or on a slow painting road, both are slow alike, and the ratio between them is
// what the page's own code costs. Each run says the machine's load average, which every figure
// depends on; then the best of the runs per road, with the ratio to each goal.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { World, pageValue, waitFor } from "../../tests/e2e/webdriver/harness.mjs";
import { silentWav } from "../../tests/e2e/webdriver/wav.mjs";
import { cpuBetween, cpuSnapshot, startService, within } from "../support/programWindow.mjs";

const runs = Number(process.env.RUNS ?? 5);
const MEETINGS = 1000;
const PAINT_GOAL_MS = 300;
const FRAME_GOAL_MS = 20;
const FRAME_SHARE_GOAL = 0.95;
const WHEEL_NOTCHES = 80;
const WHEEL_DELAY_MS = 50;

const segments = JSON.stringify(
  Array.from({ length: 40 }, (_, i) => ({
    speaker: i % 2 ? "TALARE 1" : "TALARE 2",
    start_time: i * 5,
    end_time: i * 5 + 4,
    text: `Mening ${i} om budgeten.`,
  })),
);
const meeting = (id, folder) => ({
  recording: {
    filename: `session_${1735689600000000 + id * 3_600_000_000}.wav`,
    file_path: path.join(folder, `session_${id}.wav`),
    duration_sec: 1800 + id,
    created_at: new Date(Date.UTC(2025, 0, 1) + id * 3_600_000).toISOString(),
    sync_status: id % 3 ? "local" : "uploaded",
    cloud_job_id: id % 3 ? null : `job-${id}`,
    analysis_json: id % 2 ? JSON.stringify({ summary: "Kort", decisions: ["a"], actions: ["b"] }) : null,
    cloud_segments: segments,
    audio_deleted: id % 7 === 0,
    processing_state: id % 11 === 0 ? "recovered" : null,
  },
  segments: id % 5 === 0 ? [{ start_time: 0, end_time: 2, text: "Hej.", speaker: "DU" }] : [],
});

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const load = () =>
  `load average ${os
    .loadavg()
    .map((l) => l.toFixed(1))
    .join(" ")} on ${os.cpus().length} cores`;

const LIBRARY = `document.querySelector("[data-testid=recordings-scroller]")`;
const PLAIN = `document.getElementById("bench-plain-list")`;

// A road: the program, `page(body, ...args)` that runs a script in its page, and its window.
async function populate(page) {
  // The native side takes only a file that is there, inside its data folder.
  const folder = await page(`return await window.__vokt.invoke("get_recordings_dir");`);
  fs.mkdirSync(folder, { recursive: true });
  for (let first = 1; first <= MEETINGS; first += 100) {
    const batch = Array.from({ length: 100 }, (_, i) => meeting(first + i, folder));
    for (const m of batch) fs.writeFileSync(m.recording.file_path, silentWav(1600));
    await page(`for (const m of arguments[0]) await window.__vokt.invoke("save_recording_to_db", m);`, batch);
  }
}

// Every frame's time while `element` scrolls a step each frame, for four seconds.
const steadyFrames = (road, element) =>
  road.page(`const scroller = ${element};
    scroller.scrollTop = 0;
    return await new Promise((done) => {
      const times = [];
      let last = null;
      // From the first frame: on a loaded machine that alone may take seconds.
      let begin = null;
      const step = (now) => {
        if (last !== null) times.push(now - last);
        last = now;
        begin ??= now;
        scroller.scrollTop += 40;
        if (now - begin < 4000) requestAnimationFrame(step);
        else done(times);
      };
      requestAnimationFrame(step);
    });`);

// Every frame's time while the real wheel, over the middle of `element`, scrolls it: from the
// frame before the first that moved to the last that moved.
async function wheelFrames(road, world, element) {
  const [x, y] = await road.page(`const scroller = ${element};
    scroller.scrollTop = 0;
    const frames = (window.__benchFrames = { seen: [], stop: false });
    const step = (now) => {
      frames.seen.push([now, scroller.scrollTop]);
      if (!frames.stop) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
    const r = scroller.getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`);
  world.x("mousemove", "--window", road.windowId, String(x), String(y));
  await xdotoolLong(world, ["click", "--repeat", String(WHEEL_NOTCHES), "--delay", String(WHEEL_DELAY_MS), "5"]);
  // A smooth scroll ends a little after its last notch.
  await new Promise((resolve) => setTimeout(resolve, 500));
  const seen = await road.page(`window.__benchFrames.stop = true; return window.__benchFrames.seen;`);
  const moved = seen.map(([, top], i) => i > 0 && top !== seen[i - 1][1]);
  const first = Math.max(0, moved.indexOf(true) - 1);
  const last = moved.lastIndexOf(true);
  const times = [];
  for (let i = first + 1; i <= last; i += 1) times.push(seen[i][0] - seen[i - 1][0]);
  return { times, pixels: last > 0 ? seen[last][1] - seen[first][1] : 0 };
}

// xdotool for as long as it takes (the wheel's notches take seconds), without holding the
// service that the page's channel talks to.
function xdotoolLong(world, args) {
  return new Promise((resolve, reject) => {
    const child = spawn("xdotool", args, { env: world.env, stdio: "ignore" });
    child.once("error", reject);
    child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`xdotool ${args[0]}: ${code}`))));
  });
}

// What a frame costs the processor, which load slows but does not make dearer: the CPU time
// of the program and its web processes over the span of `measured`, per frame the page drew
// while the list moved.
async function costed(road, measured) {
  const before = cpuSnapshot(road.pid);
  const figures = await measured();
  const cpu = cpuBetween(before, cpuSnapshot(road.pid));
  const frames = figures.frames ?? figures.times.length;
  return { ...figures, cpu: frames > 0 ? (cpu.msPerSecond * cpu.wall) / frames : Infinity };
}

const frameFigures = (times) => {
  if (times.length === 0) return { share: 0, fps: 0, p50: Infinity, p95: Infinity, max: Infinity, frames: 0 };
  const sorted = [...times].sort((a, b) => a - b);
  return {
    share: times.filter((t) => t < FRAME_GOAL_MS).length / times.length,
    fps: 1000 / (times.reduce((sum, t) => sum + t, 0) / times.length),
    p50: percentile(sorted, 50),
    p95: percentile(sorted, 95),
    max: sorted[sorted.length - 1],
    frames: times.length,
  };
};
const describe = (f) =>
  `${f.fps.toFixed(1)} fps, p50 ${f.p50.toFixed(1)} ms, p95 ${f.p95.toFixed(1)} ms, max ${f.max.toFixed(1)} ms, ` +
  `${(f.share * 100).toFixed(1)} % under ${FRAME_GOAL_MS} ms, ${f.cpu.toFixed(1)} ms of CPU a frame`;

async function sidebarClick(road, world, label) {
  const [x, y] = await road.page(
    `const b = [...document.querySelectorAll("#app-sidebar button")].find((e) => e.textContent.trim() === arguments[0]);
    const r = b.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`,
    label,
  );
  world.x("mousemove", "--window", road.windowId, String(x), String(y), "click", "1");
}

// One run on one road: the paint after the click, then both scrolls of the library and of the
// plain list.
async function measure(road, world) {
  const { page } = road;
  await world.activate(road.windowId);
  await sidebarClick(road, world, "Hem");
  await waitFor(
    () =>
      page(`return document.querySelector("tbody") === null && document.getElementById("transcript-panel") !== null;`),
    "the home view",
  );
  await page(`const marks = (window.__benchMarks = { pressed: null, painted: null });
    document.addEventListener("pointerdown", () => (marks.pressed ??= performance.now()), { capture: true, once: true });
    const watch = new MutationObserver(() => {
      if (!document.querySelector("tbody tr")) return;
      watch.disconnect();
      // The task after the next frame: that frame has been painted.
      requestAnimationFrame(() => setTimeout(() => (marks.painted = performance.now()), 0));
    });
    watch.observe(document.body, { childList: true, subtree: true });`);
  await sidebarClick(road, world, "Inspelningar");
  await waitFor(() => page("return window.__benchMarks.painted !== null;"), "the painted list", 30000);
  const marks = await page("return window.__benchMarks;");
  const drawn = await page(`return document.querySelectorAll("tbody tr").length;`);

  const steady = await costed(road, async () => frameFigures(await steadyFrames(road, LIBRARY)));
  const wheel = await costed(road, () => wheelFrames(road, world, LIBRARY));
  await page(
    `const plain = document.createElement("div");
    plain.id = "bench-plain-list";
    plain.style.cssText = "position:fixed;inset:0;z-index:1000;overflow-y:auto;background:white;font:12px sans-serif";
    plain.innerHTML = Array.from({ length: arguments[0] }, (_, i) =>
      '<div style="height:52px;display:flex;gap:12px;align-items:center;border-bottom:1px solid #ddd">' +
      '<span>' + i + '</span><span>session_' + i + '.wav</span><span style="background:#efe;border-radius:8px;padding:2px 6px">Finns</span></div>').join("");
    document.body.append(plain);`,
    MEETINGS,
  );
  const plainSteady = await costed(road, async () => frameFigures(await steadyFrames(road, PLAIN)));
  const plainWheel = await costed(road, () => wheelFrames(road, world, PLAIN));
  await page(`document.getElementById("bench-plain-list").remove();`);
  return {
    painted: marks.painted - marks.pressed,
    drawn,
    steady,
    wheel: { ...frameFigures(wheel.times), pixels: wheel.pixels, cpu: wheel.cpu },
    plainSteady,
    plainWheel: { ...frameFigures(plainWheel.times), pixels: plainWheel.pixels, cpu: plainWheel.cpu },
  };
}

function report(name, r) {
  return (
    `  ${name}: painted ${r.painted.toFixed(0)} ms after the click (${r.drawn} rows drawn; goal ≤ ${PAINT_GOAL_MS} ms, ratio ` +
    `${(r.painted / PAINT_GOAL_MS).toFixed(2)})\n` +
    `    steady scroll (40 px a frame): ${describe(r.steady)}; the plain list: ${describe(r.plainSteady)} ` +
    `(library/plain frame time at p50 ${(r.steady.p50 / r.plainSteady.p50).toFixed(2)})\n` +
    `    wheel (${r.wheel.pixels} px in ${r.wheel.frames} frames): ${describe(r.wheel)}; the plain list ` +
    `(${r.plainWheel.pixels} px): ${describe(r.plainWheel)} (library/plain frame time at p50 ` +
    `${(r.wheel.p50 / r.plainWheel.p50).toFixed(2)})`
  );
}

function best(name, results) {
  const most = (pick) => Math.max(...results.map(pick));
  const paint = Math.min(...results.map((r) => r.painted));
  const steadyShare = most((r) => r.steady.share);
  const wheelShare = most((r) => r.wheel.share);
  const verdict =
    paint <= PAINT_GOAL_MS && steadyShare >= FRAME_SHARE_GOAL && wheelShare >= FRAME_SHARE_GOAL
      ? "goals met"
      : "GOAL MISSED";
  return (
    `  ${name}: painted ${paint.toFixed(0)} ms after the click (goal ${PAINT_GOAL_MS} ms, ratio ` +
    `${(paint / PAINT_GOAL_MS).toFixed(2)}); steady scroll ${most((r) => r.steady.fps).toFixed(1)} fps, ` +
    `${(steadyShare * 100).toFixed(1)} % of frames under ${FRAME_GOAL_MS} ms (goal ${FRAME_SHARE_GOAL * 100} %, ratio ` +
    `${(steadyShare / FRAME_SHARE_GOAL).toFixed(2)}), the plain list ${most((r) => r.plainSteady.fps).toFixed(1)} fps ` +
    `${(most((r) => r.plainSteady.share) * 100).toFixed(1)} %; wheel ${most((r) => r.wheel.fps).toFixed(1)} fps, ` +
    `${(wheelShare * 100).toFixed(1)} % under ${FRAME_GOAL_MS} ms (ratio ${(wheelShare / FRAME_SHARE_GOAL).toFixed(2)}), ` +
    `the plain list ${most((r) => r.plainWheel.fps).toFixed(1)} fps ${(most((r) => r.plainWheel.share) * 100).toFixed(1)} %; ` +
    verdict
  );
}

// The user's road lives in a sandbox of its own beside the WebDriver road's (its own library and
// web view data), on the same display and session bus.
function userEnvironment(world) {
  const dir = path.join(world.dir, "user");
  for (const sub of ["home", "data", "cache", "config", "tmp", "dialogs"])
    fs.mkdirSync(path.join(dir, sub), { recursive: true });
  return {
    ...world.env,
    HOME: path.join(dir, "home"),
    XDG_DATA_HOME: path.join(dir, "data"),
    XDG_CACHE_HOME: path.join(dir, "cache"),
    XDG_CONFIG_HOME: path.join(dir, "config"),
    TMPDIR: path.join(dir, "tmp"),
    VOKT_TEST_DIALOG_DIR: path.join(dir, "dialogs"),
    VOKT_TEST_SERVED_LOG: path.join(dir, "served.log"),
  };
}

async function windowOf(world, pid) {
  return waitFor(() => world.xlines("search", "--onlyvisible", "--pid", String(pid))[0], "the program's window", 60000);
}

const world = new World();
let service;
let driven;
try {
  await world.start();
  // The cloud address of the test build: the start gate's configuration, the page's start note
  // and the user's road's script channel.
  service = await startService();
  // The channel is offered only once the WebDriver road's page has sent its note: the next
  // note is the user's road's.
  const drivenShown = service.shown();
  driven = await world.launch();
  if ((await within(drivenShown, 60000)) === null) throw new Error("the WebDriver road's page sent no note within 60 s");
  const webdriver = {
    page: (body, ...args) => pageValue(driven.driver, body, ...args),
    pid: driven.pid,
    windowId: null,
  };
  await waitFor(() => webdriver.page(`return document.getElementById("app-sidebar") !== null;`), "the interface", 60000);
  webdriver.windowId = await windowOf(world, driven.pid);

  const channel = service.offerChannel();
  const user = spawn(process.env.VOKT_TEST_BUILD, [], { env: userEnvironment(world), stdio: "ignore" });
  world.pids.push(user.pid);
  const userPage = await within(channel, 60000);
  if (userPage === null) throw new Error("the user's road: no page took the script channel within 60 s");
  const users = { page: userPage, pid: user.pid, windowId: await windowOf(world, user.pid) };
  await waitFor(() => users.page(`return document.getElementById("app-sidebar") !== null;`), "the interface", 60000);

  await populate(webdriver.page);
  await populate(users.page);

  const results = { user: [], webdriver: [] };
  for (let run = 1; run <= runs; run += 1) {
    // Interleaved, and each road first in turn.
    const order = run % 2 ? ["user", "webdriver"] : ["webdriver", "user"];
    const roads = { user: users, webdriver };
    const measured = {};
    for (const name of order) measured[name] = { result: await measure(roads[name], world), load: load() };
    console.log(`run ${run}:`);
    console.log(`${report("user's road (no WebDriver, no compositing)", measured.user.result)}\n    (${measured.user.load})`);
    console.log(
      `${report("WebDriver road (compositing on a software GL)", measured.webdriver.result)}\n    (${measured.webdriver.load})`,
    );
    results.user.push(measured.user.result);
    results.webdriver.push(measured.webdriver.result);
  }
  console.log(`web_recordings: ${MEETINGS} meetings in the real window, best of ${runs} (${load()}):`);
  console.log(best("user's road", results.user));
  console.log(best("WebDriver road", results.webdriver));
} finally {
  try {
    await driven?.driver.quit();
  } catch {}
  await service?.close();
  await world.stop();
}
