// A meeting recorded and finished, then deleted, then another recorded without a restart, in the
// real window against the fake cloud: the new meeting gets an id of its own, and its row and its
// screen hold its own text only, nothing of the deleted one.

import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { answerDelete, openHome, openView, pressDelete } from "./journeyLibrary.mjs";
import { storedIds, storedTurns } from "./libraryDb.mjs";
import { recordMeeting, waitFinished, waitForRow } from "./meetingRecording.mjs";
import { chooseStructuredCloud, recordingSuite } from "./recordingSuite.mjs";

const suite = recordingSuite({ live: true });
const { world, page } = suite;

test("the meeting recorded after a delete holds its own text, under an id of its own", async (t) => {
  if (await suite.skippedOffline(t)) return;
  await chooseStructuredCloud(page);
  await recordMeeting(suite, "Första mötet");
  const first = await waitForRow(suite, (r) => r.analysis_json, "the first meeting's row with its minutes");
  await waitFinished(suite);
  assert.ok(storedTurns(world, first.id).some((turn) => turn.includes("Första mötet")));

  await openView(suite.program, "Inspelningar", "Inspelningar som ligger på den här datorn");
  assert.equal(await pressDelete(suite.program, first.id), "asked");
  await answerDelete(suite.program);
  await waitFor(() => !storedIds(world).includes(first.id), "the first meeting's row to go");
  await openHome(suite.program);

  await recordMeeting(suite, "Andra mötet", { chunks: 2 });
  const second = await waitForRow(suite, (r) => r.analysis_json, "the second meeting's row with its minutes");
  await waitFinished(suite);
  assert.notEqual(second.id, first.id, "a deleted meeting's id is not given again");
  const turns = storedTurns(world, second.id);
  assert.ok(turns.filter((turn) => turn.includes("Andra mötet")).length >= 2, `the second row: ${turns}`);
  assert.deepEqual(turns.filter((turn) => turn.includes("Första mötet")), [], "nothing of the deleted meeting");
  assert.deepEqual(storedIds(world), [second.id]);
  const shown = await page("return document.body.innerText;");
  assert.ok(shown.includes("Andra mötet") && !shown.includes("Första mötet"), `the screen: ${shown}`);
});
