// The library page over 1,000 meetings with cloud segments, in chromium against the fake native
// side: from pressing "Inspelningar" to the painted table (its first rows, and all of them), and from "history-updated" to the
// repainted table after a change of the library. Each run printed, then the best.
import {
  launchChromium,
  openFakeApp,
  recordingRow,
  serveDist,
} from "../support/webBench.mjs";

const runs = Number(process.env.RUNS ?? 5);
const MEETINGS = 1000;

const server = await serveDist();

const segments = JSON.stringify(
  Array.from({ length: 40 }, (_, i) => ({
    speaker: i % 2 ? "TALARE 1" : "TALARE 2",
    start_time: i * 5,
    end_time: i * 5 + 4,
    text: `Mening ${i} om budgeten.`,
  })),
);
const meeting = (id) =>
  recordingRow(id, {
    duration_sec: 1800 + id,
    created_at: new Date(Date.UTC(2025, 0, 1) + id * 3_600_000).toISOString(),
    sync_status: id % 3 ? "local" : "uploaded",
    cloud_job_id: id % 3 ? null : `job-${id}`,
    analysis_json:
      id % 2
        ? JSON.stringify({ summary: "Kort", decisions: ["a"], actions: ["b"] })
        : null,
    cloud_segments: segments,
    audio_deleted: id % 7 === 0,
    has_segments: id % 5 === 0,
  });
const library = {
  recordings: Array.from({ length: MEETINGS }, (_, i) => meeting(i + 1)),
  segments: {},
};

const browser = await launchChromium();

async function oneRun() {
  const { context, page } = await openFakeApp(browser, server.url, library);
  await page.locator("#app-sidebar").waitFor();
  // The view's own chunk is fetched once before timing, as a user's second visit finds it.
  await page.getByRole("button", { name: "Inspelningar" }).click();
  await page.locator("tbody tr").first().waitFor();
  await page.getByRole("button", { name: "Hem" }).click();
  await page.locator("tbody").waitFor({ state: "detached" });

  const paint = `new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now()))))`;
  // Timed inside the page, from the press as the page receives it to the frame after the rows
  // are in the document (the first ones, then all of them).
  await page.evaluate((n) => {
    const marks = (window.__marks = { pressed: null, first: null, full: null });
    // The task right after the next frame: that frame has been painted.
    const afterPaint = (key) =>
      requestAnimationFrame(() =>
        setTimeout(() => (marks[key] = performance.now()), 0),
      );
    document.addEventListener(
      "pointerdown",
      () => (marks.pressed ??= performance.now()),
      { capture: true, once: true },
    );
    let firstSeen = false;
    const watch = new MutationObserver(() => {
      const count = document.querySelectorAll("tbody tr").length;
      if (!firstSeen && count > 0) {
        firstSeen = true;
        afterPaint("first");
      }
      if (count === n) {
        watch.disconnect();
        afterPaint("full");
      }
    });
    watch.observe(document.body, { childList: true, subtree: true });
  }, MEETINGS);
  await page.getByRole("button", { name: "Inspelningar" }).click();
  await page.waitForFunction(() => window.__marks.full !== null);
  const marks = await page.evaluate(() => window.__marks);
  const opened = marks.first - marks.pressed;
  const full = marks.full - marks.pressed;

  // The library changes (one meeting fewer) and says so.
  const t0 = await page.evaluate(async () => {
    await window.__vokt.invoke("delete_recording_db", { id: 1 });
    const at = performance.now();
    window.__voktFake.emit("history-updated", null);
    return at;
  });
  await page.waitForFunction(
    (n) => document.querySelectorAll("tbody tr").length === n,
    MEETINGS - 1,
    { polling: "raf" },
  );
  const reload = (await page.evaluate(paint)) - t0;
  await context.close();
  return { opened, full, reload };
}

const results = [];
for (let run = 0; run < runs; run++) {
  const r = await oneRun();
  results.push(r);
  console.log(
    `run ${run + 1}: page painted ${r.opened.toFixed(0)} ms after opening (all ${MEETINGS} rows ${r.full.toFixed(0)} ms), ` +
      `${r.reload.toFixed(0)} ms after "history-updated" (goal ≤ 1000 ms each)`,
  );
}
const best = (key) => Math.min(...results.map((r) => r[key])).toFixed(0);
console.log(
  `web_recordings: ${MEETINGS} meetings, best of ${runs}: open ${best("opened")} ms (all rows ${best("full")} ms), reload ${best("reload")} ms`,
);
await browser.close();
server.close();
