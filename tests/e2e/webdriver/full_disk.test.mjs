// A full disk during a recording in the real window of the test build, under the harness's
// PulseAudio: the temporary folder (where the session file is written) is a small tmpfs in a
// mount namespace of the driver's own, so the recording fills it within seconds. The bar leaves
// "Spelar in..." by itself, a Swedish notice says that the recording stopped and what is kept,
// no notice carries the system's or the database's English, and the meeting is in the library.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { By } from "selenium-webdriver";
import { World, endSuite, pageValue, saveScreenshot, skipTest, waitFor } from "./harness.mjs";

const CLOUD_API = 47607; // the test build's cloud address
// A few seconds of the stereo 16 kHz session file, beside the little else the folder holds.
const TMPFS_SIZE = "1m";

const world = new World();
let program;
let why = null;

const page = (body, ...args) => pageValue(program.driver, body, ...args);
const toasts = () => page(`return [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.innerText);`);

before(async () => {
  if (!process.env.PULSE_SERVER) throw new Error("no PulseAudio: run under tests/harness/with-test-env.sh");
  if (process.getuid?.() !== 0) {
    why = "a tmpfs of its own needs root (a mount namespace)";
    return;
  }
  // The native side tells the page of a session file it can no longer write with this event.
  if (!fs.readFileSync(process.env.VOKT_TEST_BUILD).includes("recording-failed")) {
    why = 'this build\'s native side does not emit "recording-failed"';
    return;
  }
  await world.start();
  const cloud = await world.fakeCloud(CLOUD_API);
  await cloud.reset();
  const mountTmp = `mount -t tmpfs -o size=${TMPFS_SIZE},mode=0700 vokt-full "$TMPDIR" && exec "$@"`;
  program = await world.launch(undefined, {
    driverPrefix: ["unshare", "--mount", "--propagation", "private", "sh", "-c", mountTmp, "sh"],
  });
  await waitFor(async () => (await program.driver.findElements(By.css("[data-testid=record-button]"))).length === 1,
    "the record button", 60000);
});

after(() => endSuite(program, world));

test("the bar stops by itself when the disk fills, and says so in Swedish", async (t) => {
  if (why) {
    skipTest(t, why);
    return;
  }
  const status = () => page(`return document.querySelector("[data-testid=recording-status]").textContent;`);
  await program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => (await status()) === "Spelar in...", "the recording");

  await waitFor(async () => (await status()) === "Redo", "the bar to leave \"Spelar in...\"", 90000);
  assert.equal(await page("return window.__voktE2e.app.getState().isRecording;"), false);
  const notice = await waitFor(async () => (await toasts()).find((t) => t.includes("Inspelningen stoppades.")), "the notice");
  assert.match(notice, /Det som hann spelas in sparas och visas i Inspelningar\./);
  await saveScreenshot(program.driver, "full-disk-stopped.png");

  // The stop goes on as a press of the button would: the meeting is saved.
  const rows = await waitFor(async () => {
    const list = await page("return await window.__voktE2e.recordings();");
    return list.length === 1 ? list : null;
  }, "the saved meeting", 60000);
  assert.ok(rows[0].duration_sec > 0, JSON.stringify(rows[0]));
  for (const text of await toasts()) {
    assert.doesNotMatch(text, /disk is full|database|No space|Read-only|error/i, `an English text in a notice: ${text}`);
  }
});
