// Recording from the bar in the real window of the test build, with the harness's PulseAudio:
// Swedish speech played into the fake microphone and into the meeting sink, the stand-in
// recogniser beside the program answering each segment. The live list shows text of both
// channels, both level meters move, the timer runs, and after the stop the recording is saved.
// A recording cut off by SIGKILL comes back at the next start, with the turns already shown.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { saveScreenshot, sleep, waitFor } from "./harness.mjs";
import { recordingSuite } from "./recordingSuite.mjs";
import { play, playBoth, speech } from "./sound.mjs";

const suite = recordingSuite({
  prepare: async ({ world }) => {
    const script = path.join(world.dir, "recogniser.script");
    fs.writeFileSync(script, "out [00:00:00.000 --> 00:00:02.000]  Hej och välkomna till mötet\n");
    world.env.FAKE_WHISPER_SCRIPT = script;
    world.env.FAKE_WHISPER_RECORD = path.join(world.dir, "recogniser.record");
  },
});
const { world, page } = suite;

test("a meeting recorded from the bar shows live text of both channels and is saved", async () => {
  const you = speech(path.join(world.dir, "du.wav"), "Hej allihopa, nu börjar vi mötet om budgeten.");
  const meeting = speech(path.join(world.dir, "motet.wav"), "Tack, vi har tre punkter på dagordningen i dag.");
  await suite.program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => (await page("return window.__voktE2e.app.getState().isRecording;")) === true, "recording");

  // Levels seen while the speech plays: both channels must move.
  await page(`window.__e2eLevelMax = { mic: 0, system: 0 };
    window.__voktE2e.levels.subscribe((s) => {
      window.__e2eLevelMax.mic = Math.max(window.__e2eLevelMax.mic, s.mic);
      window.__e2eLevelMax.system = Math.max(window.__e2eLevelMax.system, s.system);
    });`);
  await playBoth(page, meeting, you);

  const speakers = () =>
    page(`return [...new Set(window.__voktE2e.transcription.getState().segments.map((s) => s.speaker))].sort();`);
  try {
    await waitFor(async () => (await speakers()).length === 2, "live text of both channels", 90000);
  } catch (error) {
    console.log("# seen:", JSON.stringify(await page("return { levels: window.__e2eLevelMax, segments: window.__voktE2e.transcription.getState().segments };")));
    throw error;
  }
  assert.deepEqual(await speakers(), ["DU", "MÖTET"]);
  const shown = await page(`return document.querySelector("[data-testid=live-segments]").innerText;`);
  assert.match(shown, /Hej och välkomna till mötet/);
  const levels = await page("return window.__e2eLevelMax;");
  assert.ok(levels.mic > 0.005, `mic level ${levels.mic}`);
  assert.ok(levels.system > 0.005, `system level ${levels.system}`);
  const timer = await page(`return document.querySelector("[data-testid=recording-timer]").textContent;`);
  assert.notEqual(timer, "00:00:00");
  await saveScreenshot(suite.program.driver, "recording-bar-live.png");

  await suite.program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => (await page("return window.__voktE2e.app.getState().isRecording;")) === false, "the stop");
  const saved = await waitFor(async () => {
    const rows = await page("return await window.__voktE2e.recordings();");
    return rows.length === 1 ? rows[0] : null;
  }, "the saved recording", 60000);
  assert.ok(saved.duration_sec > 3, `duration ${saved.duration_sec}`);
});

test("a recording cut off by SIGKILL is recovered at the next start, and the notice names it", async () => {
  const you = speech(path.join(world.dir, "du2.wav"), "Det här mötet tar aldrig slut på riktigt.");
  await suite.program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => (await page("return window.__voktE2e.app.getState().isRecording;")) === true, "recording");
  await play(you, "micfeed");
  await sleep(1000);
  await world.ended(suite.program, () => process.kill(suite.program.pid, "SIGKILL"));

  await suite.launch();
  const notice = "1 inspelning som inte hann sparas förra gången är återställd. Du hittar den i Inspelningar.";
  await waitFor(async () => (await page("return document.body.innerText;")).includes(notice), "the recovery notice", 60000);
  const rows = await page("return await window.__voktE2e.recordings();");
  assert.equal(rows.length, 2);
});

test("a local recording cut off by SIGKILL after two turns were shown comes back with both turns", async () => {
  const before = (await page("return await window.__voktE2e.recordings();")).map((r) => r.id);
  const you = speech(path.join(world.dir, "du3.wav"), "Nu pratar jag först om budgeten.");
  const meeting = speech(path.join(world.dir, "motet3.wav"), "Och jag svarar från mötet.");
  await suite.program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => (await page("return window.__voktE2e.app.getState().isRecording;")) === true, "recording");
  await playBoth(page, meeting, you);
  const shownTurns = () =>
    page(`return [...new Set(window.__voktE2e.transcription.getState().segments.map((s) => s.speaker))].sort();`);
  await waitFor(async () => (await shownTurns()).length === 2, "a turn of each channel on screen", 90000);
  await saveScreenshot(suite.program.driver, "recording-two-turns-before-kill.png");
  await world.ended(suite.program, () => process.kill(suite.program.pid, "SIGKILL"));

  await suite.launch();
  const notice = "1 inspelning som inte hann sparas förra gången är återställd. Du hittar den i Inspelningar.";
  await waitFor(async () => (await page("return document.body.innerText;")).includes(notice), "the recovery notice", 60000);
  const rows = await page("return await window.__voktE2e.recordings();");
  const recovered = rows.filter((r) => !before.includes(r.id));
  assert.equal(recovered.length, 1, JSON.stringify(rows));
  assert.equal(recovered[0].processing_state, "recovered");
  assert.equal(recovered[0].has_segments, true);
  const turns = await page("return await window.__voktE2e.segments(arguments[0]);", recovered[0].id);
  assert.deepEqual([...new Set(turns.map((t) => t.speaker))].sort(), ["DU", "MÖTET"], JSON.stringify(turns));
  assert.ok(turns.every((t) => t.text === "Hej och välkomna till mötet"), JSON.stringify(turns));
});
