// A streamed meeting in "cloud_analysis" whose minutes the service holds after the stop, in the
// real window: deleting it meanwhile is refused, another meeting is recorded, and when the held
// answer comes it is written to the first meeting's row only; the second meeting's row and
// screen keep their own text and minutes.

import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { openHome, openView, pressDelete, waitForToast } from "./journeyLibrary.mjs";
import { storedRow, storedTurns } from "./libraryDb.mjs";
import { recordMeeting, waitFinished, waitForRow } from "./meetingRecording.mjs";
import { chooseStructuredCloud, recordingSuite } from "./recordingSuite.mjs";

const ANALYZE = "/api/v1/analyze";
const suite = recordingSuite({ live: true });
const { world, page } = suite;
const summaryIn = (row) => (row?.analysis_json ? JSON.parse(row.analysis_json).summary : null);

test("a meeting still being finished is not deleted, and its late minutes go to its own row", async (t) => {
  if (await suite.skippedOffline(t)) return;
  await chooseStructuredCloud(page);
  await page(`window.__voktE2e.settings.getState().setRecordingMode("cloud_analysis");`);
  await suite.cloud.script({ method: "POST", path: ANALYZE }, { hang: true });
  await recordMeeting(suite, "Första mötet");
  const first = await waitForRow(suite, () => true, "the first meeting's row");
  await waitFor(async () => (await suite.cloud.requests()).some((r) => r.path === ANALYZE), "its held minutes");

  await openView(suite.program, "Inspelningar", "Inspelningar som ligger på den här datorn");
  assert.equal(await pressDelete(suite.program, first.id), "refused", "the delete waits for the meeting");
  await waitForToast(suite.program, "Vänta tills mötet är klart.");
  await openHome(suite.program);

  await recordMeeting(suite, "Andra mötet");
  const second = await waitForRow(suite, (r) => r.id !== first.id && r.analysis_json, "the second meeting's row with its minutes");
  await suite.cloud.release({ path: ANALYZE }, { status: 200, body: {
    summary: "Första mötets protokoll.", key_decisions: ["Första beslutet."], action_items: [], template_used: "general" } });
  await waitFor(() => summaryIn(storedRow(world, first.id)) === "Första mötets protokoll.", "the first meeting's minutes in its row");
  await waitFinished(suite);

  assert.equal(summaryIn(storedRow(world, second.id)), "Ett kort möte.", "the second row keeps its own minutes");
  const turns = storedTurns(world, second.id);
  assert.ok(turns.some((turn) => turn.includes("Andra mötet")), `the second row: ${turns}`);
  assert.deepEqual(turns.filter((turn) => turn.includes("Första mötet")), [], "nothing of the first meeting's text");
  assert.deepEqual(storedTurns(world, first.id).filter((turn) => turn.includes("Andra mötet")), []);
  const shown = await page("return document.body.innerText;");
  assert.ok(shown.includes("Andra mötet") && !shown.includes("Första mötet"), `the screen: ${shown}`);
});
