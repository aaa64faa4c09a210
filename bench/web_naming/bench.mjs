// The home view over a meeting of 5,000 segments opened from the library, in chromium against
// the fake native side: from a key press in the participants field, and in the rename editor,
// to the painted frame that shows the typed character, beside the same for a plain field on the
// page (the frame's own cost). Each run printed, then the best.
import {
  launchChromium,
  openFakeApp,
  recordingRow,
  serveDist,
} from "../support/webBench.mjs";

const runs = Number(process.env.RUNS ?? 3);
const SEGMENTS = 5000;
const TYPED = "Annika Svensson";

const server = await serveDist();

const speakers = ["mic", "sys", "MÖTET 1", "MÖTET 2"];
const library = {
  recordings: [
    recordingRow(1, {
      duration_sec: SEGMENTS * 3,
      created_at: "2026-12-01T10:00:00Z",
      speaker_map: JSON.stringify({
        map: { "MÖTET 1": "Eva" },
        participants: ["Eva", "Bo"],
        auto: [],
      }),
    }),
  ],
  segments: {
    1: Array.from({ length: SEGMENTS }, (_, i) => ({
      id: i + 1,
      recording_id: 1,
      start_time: i * 3,
      end_time: i * 3 + 2,
      text: `Mening ${i} om budgeten och planen framåt.`,
      speaker: speakers[i % speakers.length],
    })),
  },
};

const browser = await launchChromium();

// Per key: from its keydown, as the page receives it, to the task after the next frame.
async function typeTimed(page, text) {
  await page.evaluate(() => {
    window.__keys = [];
    window.__onKey = (event) => {
      if (event.key.length !== 1) return;
      const at = performance.now();
      requestAnimationFrame(() =>
        setTimeout(() => window.__keys.push(performance.now() - at), 0),
      );
    };
    document.addEventListener("keydown", window.__onKey, true);
  });
  for (const [i, key] of [...text].entries()) {
    await page.keyboard.press(key === " " ? "Space" : key);
    await page.waitForFunction((n) => window.__keys.length >= n, i + 1);
  }
  return page.evaluate(() => {
    document.removeEventListener("keydown", window.__onKey, true);
    return window.__keys;
  });
}

const worst = (values) => Math.max(...values);
const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function oneRun() {
  const { context, page } = await openFakeApp(browser, server.url, library);
  await page.locator("#app-sidebar").waitFor();
  await page.getByRole("button", { name: "Inspelningar" }).click();
  await page.locator('tr[data-recording-id="1"]').locator("td").nth(1).click();
  await page.waitForFunction(
    (n) =>
      document.querySelectorAll("[data-testid=transcript-turn]").length === n,
    SEGMENTS,
    {
      timeout: 120_000,
    },
  );

  // The same keys in a plain field outside React beside it: what the page's own frame costs.
  await page.evaluate(() => {
    const plain = document.createElement("input");
    plain.id = "plain-input";
    document.querySelector("#participants-input").after(plain);
  });
  await page.locator("#plain-input").click();
  const plain = await typeTimed(page, TYPED);
  await page.evaluate(() => document.querySelector("#plain-input").remove());
  await page.locator("#participants-input").click();
  const participants = await typeTimed(page, TYPED);
  await page.keyboard.press("Escape");

  await page.getByTitle("Namnge talaren", { exact: true }).nth(1).click();
  await page
    .getByRole("dialog", { name: "Namnge talaren" })
    .locator("input")
    .waitFor();
  const editor = await typeTimed(page, TYPED);
  await context.close();
  return { participants, editor, plain };
}

const results = [];
for (let run = 0; run < runs; run++) {
  const r = await oneRun();
  results.push(r);
  console.log(
    `run ${run + 1}: participants field median ${median(r.participants).toFixed(1)} ms, worst ${worst(r.participants).toFixed(1)} ms; ` +
      `rename editor median ${median(r.editor).toFixed(1)} ms, worst ${worst(r.editor).toFixed(1)} ms (goal ≤ 30 ms a key); ` +
      `a plain field on the same page median ${median(r.plain).toFixed(1)} ms, worst ${worst(r.plain).toFixed(1)} ms`,
  );
}
const best = (key) => Math.min(...results.map((r) => worst(r[key]))).toFixed(1);
console.log(
  `web_naming: ${SEGMENTS} segments, ${TYPED.length} keys, best of ${runs} by the worst key: participants field ${best("participants")} ms, rename editor ${best("editor")} ms`,
);
await browser.close();
server.close();
