// A streamed meeting stopped while the service still holds one chunk's answer, then the program
// ended while the page shows "Slutför transkribering... vänta": asked to end (SIGTERM, as a logout
// does: it ends without a question), or closed from the window's own "Stäng" and "Stäng ändå" in
// the program's close question. The library row, read from whisper.db once the program is gone,
// holds every chunk that was answered; only the held one is missing.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { waitFor } from "./harness.mjs";
import { waitForText } from "./journeyLibrary.mjs";
import { storedTurns } from "./libraryDb.mjs";
import { recordMeeting, shownTexts, waitForRow } from "./meetingRecording.mjs";
import { chooseStructuredCloud, recordingSuite } from "./recordingSuite.mjs";

const CHUNK = "/api/v1/transcribe-chunk";
const suite = recordingSuite({ live: true });
const { world, page } = suite;
const held = async () => (await suite.cloud.requests()).filter((r) => r.path === CHUNK && r.endedAt === null);

const ends = [
  { name: "SIGTERM", end: async () => process.kill(suite.program.pid, "SIGTERM") },
  {
    name: '"Stäng" and "Stäng ändå"',
    end: async () => {
      // Each program counts its dialogs from 1: an earlier program's files must not answer this one.
      for (const file of fs.readdirSync(world.dialogDir)) fs.rmSync(path.join(world.dialogDir, file));
      await world.pressTitleBarClose(suite.program);
      const question = await world.dialog(1);
      assert.equal(question.title, "Inspelningen är inte färdigsparad");
      assert.deepEqual([...question.buttons].sort(), ["Fortsätt", "Stäng ändå"]);
      world.answer(1, { press: "Stäng ändå" });
    },
  },
];

const seen = new Set();
let ended = false;
for (const { name, end } of ends) {
  test(`an end by ${name} during the wait for the last chunk keeps every answered chunk in the row`, async (t) => {
    if (ended) await suite.launch();
    if (await suite.skippedOffline(t)) return;
    await suite.cloud.reset();
    await chooseStructuredCloud(page);
    const opening = `Mötet som stängs (${seen.size + 1})`;
    // The first chunks are answered; every one after the second is held.
    let answered = 0;
    await recordMeeting(suite, opening, {
      chunks: 2,
      beforeStop: async ({ speak }) => {
        answered = (await shownTexts(suite, opening)).length;
        await suite.cloud.script({ method: "POST", path: CHUNK, times: "always" }, { hang: true });
        // Speech until a chunk of it is out: on a loaded machine one playing may not yet end one.
        await waitFor(async () => {
          if ((await held()).length > 0) return true;
          await speak();
          return (await held()).length > 0;
        }, "a chunk the service holds", 150000);
      },
    });
    const row = await waitForRow(suite, (r) => !seen.has(r.id), "the saved row");
    seen.add(row.id);
    await waitForText(suite.program, "Slutför transkribering... vänta");
    const shown = await shownTexts(suite, opening);
    assert.ok(shown.length >= answered && answered >= 2, `shown: ${shown}`);

    ended = true;
    await world.ended(suite.program, end);
    const kept = storedTurns(world, row.id).filter((turn) => turn.includes(opening));
    for (const text of shown) assert.ok(kept.some((turn) => turn.endsWith(text)), `"${text}" in the row: ${kept}`);
  });
}
