// The record button pressed twice in a row in the real window of the test build, under the
// harness's PulseAudio: as a double click, and as a second press the moment the bar says it
// records (the stop then reaches the native side right after the start's reply). Whatever the
// page made of the two presses, every recording it started ends: the bar comes back to "Redo"
// without staying in "Bearbetar...", and the next recording starts and saves as usual.

import { test } from "node:test";
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { sleep, waitFor } from "./harness.mjs";
import { recordingSuite } from "./recordingSuite.mjs";

const suite = recordingSuite();
const { page } = suite;

const ROUNDS = 5;
// A stop's outcome takes a moment on a loaded machine; one that never comes leaves the bar in
// "Bearbetar..." for good.
const SETTLE_MS = 60000;

const status = () => page(`return document.querySelector("[data-testid=recording-status]").textContent;`);
const button = () => suite.program.driver.findElement(By.css("[data-testid=record-button]"));
// The bar, and whether the page still awaits the answer to a press (a press meanwhile is ignored).
const bar = () =>
  page(`return {
    busy: window.__voktE2e.recordingSession().toggle.isBusy,
    status: document.querySelector("[data-testid=recording-status]").textContent,
    recording: window.__voktE2e.app.getState().isRecording,
  };`);

// Once the page has answered both presses: a recording still running is stopped with one more
// press, and the bar must come back to "Redo" with nothing recording.
async function settle(round) {
  const deadline = Date.now() + SETTLE_MS;
  let seen = null;
  while (Date.now() < deadline) {
    seen = await bar();
    if (!seen.busy && seen.status === "Spelar in...") await button().click();
    else if (!seen.busy && seen.status === "Redo" && !seen.recording) return;
    await sleep(200);
  }
  assert.fail(`round ${round}: the bar did not come back to "Redo": ${JSON.stringify(seen)}`);
}

test("a double click on the record button leaves no recording without an end", async () => {
  for (let round = 1; round <= ROUNDS; round += 1) {
    await suite.program.driver.actions().doubleClick(await button()).perform();
    await settle(round);
  }
});

test("a press the moment the bar records stops a recording that has just begun", async () => {
  for (let round = 1; round <= ROUNDS; round += 1) {
    await button().click();
    await waitFor(async () => (await status()) === "Spelar in...", `round ${round}: the recording`);
    await button().click();
    await settle(round);
  }
});

test("after the quick presses a recording starts and is saved as usual", async () => {
  const before = (await page("return await window.__voktE2e.recordings();")).length;
  await button().click();
  await waitFor(async () => (await status()) === "Spelar in...", "the recording");
  await sleep(4000); // longer than the three seconds below which a recording is not kept
  await button().click();
  await settle("last");
  await waitFor(async () => (await page("return await window.__voktE2e.recordings();")).length === before + 1,
    "the saved recording", SETTLE_MS);
});
