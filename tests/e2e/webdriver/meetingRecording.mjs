// A streamed meeting recorded from the bar of the real window, for the suites that record two
// meetings one after the other: every chunk's text of a meeting begins with that meeting's own
// words (the fake service's chunk opening), so a crossing of one meeting's text into the other's
// row or screen is seen at once. Runs under recordingSuite (the harness's sound server).
import path from "node:path";
import { By } from "selenium-webdriver";
import { waitFor } from "./harness.mjs";
import { play, playBoth, speech } from "./sound.mjs";

// The live list's texts that begin with the words.
export const shownTexts = (suite, opening) =>
  suite.page(`return window.__voktE2e.transcription.getState().segments.map((s) => s.text)
    .filter((t) => t.startsWith(arguments[0]));`, opening);

export const isRecording = (suite) => suite.page("return window.__voktE2e.app.getState().isRecording;");
export const isProcessing = (suite) => suite.page("return window.__voktE2e.transcription.getState().isProcessing;");

// Records a meeting whose chunks answer with text beginning `opening` and stops once the screen
// shows `chunks` of them (more may still be out). `beforeStop` runs before the stop, given a
// `speak` that plays the meeting's speech once more.
export async function recordMeeting(suite, opening, { chunks = 1, beforeStop } = {}) {
  await suite.cloud.chunkOpening(opening);
  const name = opening.replace(/\W+/g, "_");
  const meeting = speech(path.join(suite.world.dir, `${name}_motet.wav`), "Tack, vi har tre punkter på dagordningen i dag.");
  const you = speech(path.join(suite.world.dir, `${name}_du.wav`), "Hej allihopa, nu börjar vi mötet om budgeten.");
  await suite.program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => await suite.page(`const app = window.__voktE2e.app.getState();
    return app.isRecording && app.cloudStreamingActive;`), "a streaming recording");
  await playBoth(suite.page, meeting, you);
  await waitFor(async () => (await shownTexts(suite, opening)).length >= chunks, `the text of ${opening}`, 90000);
  await beforeStop?.({ speak: () => play(meeting, "meeting") });
  await suite.program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => (await isRecording(suite)) === false, "the stop");
}

// The library rows the page reads, once `check` finds the one it waits for.
export const waitForRow = (suite, check, what, timeoutMs = 90000) =>
  waitFor(async () => (await suite.page("return await window.__voktE2e.recordings();")).find(check) ?? null, what, timeoutMs);

// Waits until the page has finished the stopped meeting (nothing more is processed).
export const waitFinished = (suite, timeoutMs = 90000) =>
  waitFor(async () => (await isProcessing(suite)) === false, "the finishing to end", timeoutMs);
