// A full disk at the save of a local recording in the real window of the test build, under the
// harness's PulseAudio: the library's recordings folder is a small tmpfs, already full, in a mount
// namespace of the driver's own, so the stopped recording's file cannot be moved in. The page
// leaves "Bearbetar..." as soon as the native side says the save failed (its notice is the sign,
// not a wait of so many seconds), the notice says in Swedish why and what is kept, and no English
// text of the system or the database reaches the screen.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { World, endSuite, pageValue, saveScreenshot, skipTest, sleep, waitFor } from "./harness.mjs";
import { play, speech } from "./sound.mjs";

const CLOUD_API = 47607; // the test build's cloud address
const KEPT = "Ljudet finns kvar på datorn och sparas som en återställd inspelning nästa gång du öppnar Vokt.";
const ENGLISH = /disk is full|No space|os error|database|Read-only|error|failed/i;

const world = new World();
let program;
let why = null;

const page = (body, ...args) => pageValue(program.driver, body, ...args);
const toasts = () => page(`return [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.innerText);`);
const pillState = () => page(`return document.querySelector("[data-testid=mode-pill]")?.dataset.state ?? null;`);

before(async () => {
  if (!process.env.PULSE_SERVER) throw new Error("no PulseAudio: run under tests/harness/with-test-env.sh");
  if (process.getuid?.() !== 0) {
    why = "a tmpfs of its own needs root (a mount namespace)";
    return;
  }
  await world.start();
  const cloud = await world.fakeCloud(CLOUD_API);
  await cloud.reset();
  const script = path.join(world.dir, "recogniser.script");
  fs.writeFileSync(script, "out [00:00:00.000 --> 00:00:02.000]  Hej och välkomna till mötet\n");
  world.env.FAKE_WHISPER_SCRIPT = script;
  // The folder exists before the program makes it; the tmpfs over it is filled to the last byte.
  const recordings = path.join(world.env.XDG_DATA_HOME, "com.vokt.desktop", "recordings");
  fs.mkdirSync(recordings, { recursive: true, mode: 0o700 });
  const mountFull = `mount -t tmpfs -o size=64k,mode=0700 vokt-full "$0" && { cat /dev/zero > "$0/fill" 2>/dev/null; true; } && exec "$@"`;
  program = await world.launch(undefined, {
    driverPrefix: ["unshare", "--mount", "--propagation", "private", "sh", "-c", mountFull, recordings],
  });
  await waitFor(async () => (await program.driver.findElements(By.css("[data-testid=record-button]"))).length === 1,
    "the record button", 60000);
});

after(() => endSuite(program, world));

test("a save that fails on a full disk ends \"Bearbetar...\" at once and says so in Swedish", async (t) => {
  if (why) {
    skipTest(t, why);
    return;
  }
  const you = speech(path.join(world.dir, "du.wav"), "Hej allihopa, nu börjar vi mötet om budgeten.");
  await program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => (await page("return window.__voktE2e.app.getState().isRecording;")) === true, "recording");
  await play(you, "micfeed");
  // Longer than the shortest recording that is kept.
  await sleep(2000);
  await program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => (await page("return window.__voktE2e.app.getState().isRecording;")) === false, "the stop");

  const notice = await waitFor(async () => (await toasts()).find((text) => text.includes("Inspelningen kunde inte sparas")),
    "the notice of the failed save", 60000);
  assert.match(notice, /Inspelningen kunde inte sparas i biblioteket: disken är full\./);
  assert.ok(notice.includes(KEPT), `the notice: ${notice}`);
  // The failure's own event ends the finishing; a generous bound, only so that a fault fails.
  await waitFor(async () => (await pillState()) !== "processing", 'the bar to leave "Bearbetar..."', 30000);
  assert.equal(await page("return window.__voktE2e.transcription.getState().isProcessing;"), false);
  await saveScreenshot(program.driver, "full-disk-save-failed.png");

  const shown = await page("return document.body.innerText;");
  assert.ok(!shown.includes("Slutför transkribering... vänta"), `the screen: ${shown}`);
  for (const text of [...(await toasts()), shown]) assert.doesNotMatch(text, ENGLISH, `English text on the screen: ${text}`);
  assert.deepEqual(await page("return await window.__voktE2e.recordings();"), [], "no row without its file");
});
