// What follows the stop of a cloud recording in the real window of the test build, against the
// fake cloud service: the streamed text is written to the library row, the minutes of "/analyze"
// are saved with it, the meeting channel is separated ("/diarize") and its speakers named
// ("/identify-speakers"), and the row holds the relabelled segments and the names.
//
// Like the streaming test, it is skipped while the web view reports no connection.

import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { By } from "selenium-webdriver";
import { skipTest, waitFor } from "./harness.mjs";
import { chooseStructuredCloud, recordingSuite } from "./recordingSuite.mjs";
import { playBoth, speech } from "./sound.mjs";

const suite = recordingSuite({ live: true });
const { world, page } = suite;

test("after the stop the library row holds the streamed segments, the minutes and the named speakers", async (t) => {
  if (!(await page("return navigator.onLine;"))) {
    skipTest(t, "the web view reports no connection (no default route): the page would record locally");
    return;
  }
  // One meeting speaker over the whole recording, and a name for it.
  await suite.cloud.script({ method: "POST", path: "/api/v1/diarize", times: "always" },
    { status: 200, body: { turns: [{ start: 0, end: 3600, speaker: "MÖTET 1" }] } });
  await suite.cloud.script({ method: "POST", path: "/api/v1/identify-speakers", times: "always" },
    { status: 200, body: { speaker_map: { "MÖTET 1": "Eva Lind" }, speaker_groups: {} } });
  await chooseStructuredCloud(page);

  const meeting = speech(path.join(world.dir, "motet.wav"), "Tack, vi har tre punkter på dagordningen i dag.");
  const you = speech(path.join(world.dir, "du.wav"), "Hej allihopa, nu börjar vi mötet om budgeten.");
  await suite.program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => await page(`const app = window.__voktE2e.app.getState();
    return app.isRecording && app.cloudStreamingActive;`), "a streaming recording");
  await playBoth(page, meeting, you);
  await waitFor(async () => (await page(`return window.__voktE2e.transcription.getState().segments
      .filter((s) => s.text.startsWith("Hej från molnet")).length;`)) >= 2, "the text of the chunks", 90000);

  await suite.program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => (await page("return window.__voktE2e.app.getState().isRecording;")) === false, "the stop");

  const requested = async (p) => (await suite.cloud.requests()).filter((r) => r.path === p);
  let row;
  try {
    row = await waitFor(async () => {
      const rows = await page("return await window.__voktE2e.recordings();");
      const [first] = rows;
      if (rows.length !== 1 || !first.analysis_json || !first.speaker_map?.includes("Eva Lind")) return null;
      const processing = await page("return window.__voktE2e.transcription.getState().isProcessing;");
      return processing ? null : first;
    }, "the row with minutes and names", 90000);
  } catch (error) {
    console.log("# seen:", JSON.stringify({
      rows: await page("return await window.__voktE2e.recordings();"),
      requests: (await suite.cloud.requests()).map((r) => r.path),
    }));
    throw error;
  }

  assert.equal(row.has_segments, true);
  const segments = await page("return await window.__voktE2e.segments(a[0]);", row.id);
  const texts = segments.map((s) => s.text);
  assert.ok(texts.filter((text) => text.startsWith("Hej från molnet")).length >= 2, `segments: ${JSON.stringify(segments)}`);
  assert.ok(segments.some((s) => s.speaker === "MÖTET 1"), `speakers: ${segments.map((s) => s.speaker)}`);

  const analysis = JSON.parse(row.analysis_json);
  assert.equal(analysis.summary, "Ett kort möte.");
  assert.deepEqual(analysis.decisions, ["Vi fortsätter."]);
  assert.deepEqual(analysis.actions, ["Eva skickar protokollet."]);

  const [analyze] = await requested("/api/v1/analyze");
  assert.equal(analyze.headers.authorization, "Bearer fake-session-token");
  for (const text of texts.filter((text) => text.startsWith("Hej från molnet"))) {
    assert.ok(analyze.bodyText.includes(text), `"/analyze" lacks: ${text}`);
  }
  assert.equal((await requested("/api/v1/diarize")).length, 1);
  assert.ok((await requested("/api/v1/identify-speakers")).length >= 1);
  assert.match(row.speaker_map, /MÖTET 1/);
});
