// Usage: node bench.mjs (RUNS, default 5)
// The library page over 1,000 meetings (each with 40 cloud segments, as a long-used library has)
// in the real window of the test build. Per run: from the real pointer's press on "Inspelningar"
// to the frame that shows the first rows (goal: 300 ms), then the list scrolled a step every
// frame for four seconds, every frame's time noted (goal: 95 % of frames under 20 ms, 60 frames a
// second). Each run printed, then the best of them, with the ratio to each goal.
import fs from "node:fs";
import path from "node:path";
import { World, pageValue, waitFor } from "../../tests/e2e/webdriver/harness.mjs";
import { silentWav } from "../../tests/e2e/webdriver/wav.mjs";

const runs = Number(process.env.RUNS ?? 5);
const MEETINGS = 1000;
const PAINT_GOAL_MS = 300;
const FRAME_GOAL_MS = 20;
const FRAME_SHARE_GOAL = 0.95;
const CLOUD_API = 47607;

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

const world = new World();
let program;
try {
  await world.start();
  const cloud = await world.fakeCloud(CLOUD_API);
  await cloud.script({ method: "GET", path: "/api/v1/system/config", times: 1000 }, { body: {} });
  program = await world.launch();
  const page = (body, ...args) => pageValue(program.driver, body, ...args);
  await waitFor(() => page(`return document.getElementById("app-sidebar") !== null;`), "the interface", 60000);
  const [windowId] = world.xlines("search", "--onlyvisible", "--pid", String(program.pid));
  await world.activate(windowId);
  // The native side takes only a file that is there, inside its data folder.
  const folder = await page(`return await window.__vokt.invoke("get_recordings_dir");`);
  fs.mkdirSync(folder, { recursive: true });
  for (let first = 1; first <= MEETINGS; first += 100) {
    const batch = Array.from({ length: 100 }, (_, i) => meeting(first + i, folder));
    for (const m of batch) fs.writeFileSync(m.recording.file_path, silentWav(1600));
    await page(`for (const m of arguments[0]) await window.__vokt.invoke("save_recording_to_db", m);`, batch);
  }
  const sidebarButton = (label) =>
    page(`const b = [...document.querySelectorAll("#app-sidebar button")].find((e) => e.textContent.trim() === arguments[0]);
      const r = b.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`, label);
  const click = async (label) => {
    const [x, y] = await sidebarButton(label);
    world.x("mousemove", "--window", windowId, String(x), String(y), "click", "1");
  };

  const results = [];
  for (let run = 1; run <= runs; run += 1) {
    await click("Hem");
    await waitFor(() => page(`return document.querySelector("tbody") === null && document.getElementById("transcript-panel") !== null;`),
      "the home view");
    await page(`const marks = (window.__benchMarks = { pressed: null, painted: null });
      document.addEventListener("pointerdown", () => (marks.pressed ??= performance.now()), { capture: true, once: true });
      const watch = new MutationObserver(() => {
        if (!document.querySelector("tbody tr")) return;
        watch.disconnect();
        // The task after the next frame: that frame has been painted.
        requestAnimationFrame(() => setTimeout(() => (marks.painted = performance.now()), 0));
      });
      watch.observe(document.body, { childList: true, subtree: true });`);
    await click("Inspelningar");
    await waitFor(() => page("return window.__benchMarks.painted !== null;"), "the painted list", 30000);
    const marks = await page("return window.__benchMarks;");
    const painted = marks.painted - marks.pressed;
    const drawn = await page(`return document.querySelectorAll("tbody tr").length;`);

    const frames = await page(`const scroller = document.querySelector("[data-testid=recordings-scroller]");
      scroller.scrollTop = 0;
      return await new Promise((done) => {
        const times = [];
        let last = null;
        const begin = performance.now();
        const step = (now) => {
          if (last !== null) times.push(now - last);
          last = now;
          scroller.scrollTop += 40;
          if (now - begin < 4000) requestAnimationFrame(step);
          else done(times);
        };
        requestAnimationFrame(step);
      });`);
    const sorted = [...frames].sort((a, b) => a - b);
    const share = frames.filter((t) => t < FRAME_GOAL_MS).length / frames.length;
    const fps = 1000 / (frames.reduce((sum, t) => sum + t, 0) / frames.length);
    results.push({ painted, share, fps, p50: percentile(sorted, 50), p95: percentile(sorted, 95), max: sorted[sorted.length - 1] });
    console.log(
      `run ${run}: painted ${painted.toFixed(0)} ms after the click (${drawn} rows drawn; goal ≤ ${PAINT_GOAL_MS} ms, ` +
        `ratio ${(painted / PAINT_GOAL_MS).toFixed(2)}); scrolling ${frames.length} frames, ${fps.toFixed(1)} per second, ` +
        `p50 ${results.at(-1).p50.toFixed(1)} ms, p95 ${results.at(-1).p95.toFixed(1)} ms, max ${results.at(-1).max.toFixed(1)} ms, ` +
        `${(share * 100).toFixed(1)} % under ${FRAME_GOAL_MS} ms (goal ≥ ${FRAME_SHARE_GOAL * 100} %)`,
    );
  }
  const paint = Math.min(...results.map((r) => r.painted));
  const share = Math.max(...results.map((r) => r.share));
  const fps = Math.max(...results.map((r) => r.fps));
  const verdict = paint <= PAINT_GOAL_MS && share >= FRAME_SHARE_GOAL ? "goals met" : "GOAL MISSED";
  console.log(
    `web_recordings: ${MEETINGS} meetings in the real window, best of ${runs}: painted ${paint.toFixed(0)} ms after the click ` +
      `(goal ${PAINT_GOAL_MS} ms, ratio ${(paint / PAINT_GOAL_MS).toFixed(2)}); scrolling ${fps.toFixed(1)} frames per second, ` +
      `${(share * 100).toFixed(1)} % of frames under ${FRAME_GOAL_MS} ms (goal ${FRAME_SHARE_GOAL * 100} %, ratio ` +
      `${(share / FRAME_SHARE_GOAL).toFixed(2)}); ${verdict}`,
  );
} finally {
  try {
    await program?.driver.quit();
  } catch {}
  await world.stop();
}
