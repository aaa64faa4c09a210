// The home view over a meeting of 5,000 segments, in chromium against the fake native side:
// from the press on the meeting's row in the library to the painted transcript (its end, where
// the view opens; then until every turn is in the document), and from a
// keystroke in the participants field to the next painted frame. Each run printed, then the best.
import {
  launchChromium,
  openFakeApp,
  recordingRow,
  serveDist,
} from "../support/webBench.mjs";

const runs = Number(process.env.RUNS ?? 5);
const SEGMENTS = 5000;

const server = await serveDist();

// Two speakers taking turns, now and then after a long pause.
const speakers = ["DU", "MÖTET", "TALARE 1", "TALARE 2"];
const segments = Array.from({ length: SEGMENTS }, (_, i) => ({
  id: i + 1,
  recording_id: 1,
  start_time: i * 3 + (i % 7 === 0 ? 2 : 0),
  end_time: i * 3 + 2.5,
  text: `Mening ${i} om budgeten och nästa steg i projektet.`,
  speaker: speakers[Math.floor(i / 3) % speakers.length],
}));
const library = {
  recordings: [
    recordingRow(1, {
      duration_sec: SEGMENTS * 3,
      created_at: new Date(Date.UTC(2026, 0, 1)).toISOString(),
      analysis_json: JSON.stringify({ summary: "Kort", decisions: ["a"], actions: ["b"] }),
    }),
  ],
  segments: { 1: segments },
};
const lastText = segments[SEGMENTS - 1].text;

const browser = await launchChromium();

async function oneRun() {
  const { context, page } = await openFakeApp(browser, server.url, library);
  await page.locator("#transcript-panel").waitFor();
  await page.getByRole("button", { name: "Inspelningar" }).click();
  const row = page.locator('tr[data-recording-id="1"]').locator("td").nth(1);
  await row.waitFor();

  // Timed inside the page, from the press as the page receives it to the task after the frame
  // that first holds the meeting's last segment.
  await page.evaluate(({ last, total }) => {
    const marks = (window.__marks = { pressed: null, painted: null, complete: null });
    document.addEventListener("pointerdown", () => (marks.pressed ??= performance.now()), { capture: true, once: true });
    const watch = new MutationObserver(() => {
      const pieces = document.querySelectorAll("#transcript-panel [data-segment]");
      if (marks.painted === null && pieces.length > 0 && pieces[pieces.length - 1].textContent === last) {
        marks.painted = -1;
        requestAnimationFrame(() => setTimeout(() => (marks.painted = performance.now()), 0));
      }
      if (pieces.length === total) {
        watch.disconnect();
        requestAnimationFrame(() => setTimeout(() => (marks.complete = performance.now()), 0));
      }
    });
    watch.observe(document.body, { childList: true, subtree: true, characterData: true });
  }, { last: lastText, total: SEGMENTS });
  await row.click();
  await page.waitForFunction(() => window.__marks.painted > 0 && window.__marks.complete !== null, null, {
    timeout: 60_000,
  });
  const marks = await page.evaluate(() => window.__marks);
  const opened = marks.painted - marks.pressed;
  const complete = marks.complete - marks.pressed;

  // A keystroke in the participants field, if the view has one.
  const field = page.locator("#transcript-panel input").first();
  let keystroke = null;
  if ((await field.count()) > 0) {
    await field.click();
    await page.evaluate(() => {
      const marks = (window.__keyMarks = { down: null, painted: null });
      document.addEventListener("keydown", () => (marks.down ??= performance.now()), { capture: true, once: true });
      document.addEventListener(
        "input",
        () => requestAnimationFrame(() => setTimeout(() => (marks.painted = performance.now()), 0)),
        { capture: true, once: true },
      );
    });
    await page.keyboard.press("a");
    await page.waitForFunction(() => window.__keyMarks.painted !== null);
    const keyMarks = await page.evaluate(() => window.__keyMarks);
    keystroke = keyMarks.painted - keyMarks.down;
  }
  await context.close();
  return { opened, complete, keystroke };
}

const results = [];
for (let run = 0; run < runs; run++) {
  const r = await oneRun();
  results.push(r);
  const key = r.keystroke === null ? "no participants field" : `keystroke ${r.keystroke.toFixed(0)} ms (goal ≤ 30 ms)`;
  console.log(
    `run ${run + 1}: transcript painted ${r.opened.toFixed(0)} ms after the press (goal ≤ 500 ms; ` +
      `every turn in the document after ${r.complete.toFixed(0)} ms), ${key}`,
  );
}
const best = (key) => {
  const values = results.map((r) => r[key]).filter((v) => v !== null);
  return values.length > 0 ? `${Math.min(...values).toFixed(0)} ms` : "n/a";
};
console.log(
  `web_home: ${SEGMENTS} segments, best of ${runs}: open ${best("opened")} (complete ${best("complete")}), keystroke ${best("keystroke")}`,
);
await browser.close();
server.close();
