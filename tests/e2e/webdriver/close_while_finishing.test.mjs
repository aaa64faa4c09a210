// A streamed meeting stopped while the service still holds one chunk's answer, then the program
// asked to end (SIGTERM, as a logout does: it ends without a question) while the page shows
// "Slutför transkribering... vänta": the library row, read from whisper.db once the program is
// gone, holds every chunk that was answered; only the held one is missing.

import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { waitForText } from "./journeyLibrary.mjs";
import { storedTurns } from "./libraryDb.mjs";
import { recordMeeting, shownTexts, waitForRow } from "./meetingRecording.mjs";
import { chooseStructuredCloud, recordingSuite } from "./recordingSuite.mjs";

const CHUNK = "/api/v1/transcribe-chunk";
const suite = recordingSuite({ live: true });
const { world, page } = suite;
const held = async () => (await suite.cloud.requests()).filter((r) => r.path === CHUNK && r.endedAt === null);

test("an end during the wait for the last chunk keeps every answered chunk in the row", async (t) => {
  if (await suite.skippedOffline(t)) return;
  await chooseStructuredCloud(page);
  // The first chunks are answered; every one after the second is held.
  let answered = 0;
  await recordMeeting(suite, "Mötet som stängs", {
    chunks: 2,
    beforeStop: async ({ speak }) => {
      answered = (await shownTexts(suite, "Mötet som stängs")).length;
      await suite.cloud.script({ method: "POST", path: CHUNK, times: "always" }, { hang: true });
      // Speech until a chunk of it is out: on a loaded machine one playing may not yet end one.
      await waitFor(async () => {
        if ((await held()).length > 0) return true;
        await speak();
        return (await held()).length > 0;
      }, "a chunk the service holds", 150000);
    },
  });
  const row = await waitForRow(suite, () => true, "the saved row");
  await waitForText(suite.program, "Slutför transkribering... vänta");
  const shown = await shownTexts(suite, "Mötet som stängs");
  assert.ok(shown.length >= answered && answered >= 2, `shown: ${shown}`);

  await world.ended(suite.program, async () => process.kill(suite.program.pid, "SIGTERM"));
  const kept = storedTurns(world, row.id).filter((turn) => turn.includes("Mötet som stängs"));
  for (const text of shown) assert.ok(kept.some((turn) => turn.endsWith(text)), `"${text}" in the row: ${kept}`);
});
