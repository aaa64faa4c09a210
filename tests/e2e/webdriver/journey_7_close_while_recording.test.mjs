// The journey, step 7: closing the window during a recording asks first; "Fortsätt" keeps the
// recording going, "Stäng ändå" closes. Another recording is cut off by SIGKILL. The starts that
// follow recover both recordings and tell the user.

import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { sleep } from "./harness.mjs";
import { journeyStep, libraryRows } from "./journey.mjs";
import { play, speech } from "./sound.mjs";

const journey = journeyStep(7);
const { world } = journey;

const alive = () => {
  try {
    process.kill(journey.program.pid, 0);
    return true;
  } catch {
    return false;
  }
};
const recovered = (n) =>
  n === 1
    ? "1 inspelning som inte hann sparas förra gången är återställd. Du hittar den i Inspelningar."
    : `${n} inspelningar som inte hann sparas förra gången är återställda. Du hittar dem i Inspelningar.`;

test("the close question keeps or ends a recording, and cut-off recordings are recovered and reported", async () => {
  const first = speech(path.join(world.dir, "du1.wav"), "Vi stänger fönstret mitt i mötet.");
  const second = speech(path.join(world.dir, "du2.wav"), "Det här mötet tar aldrig slut på riktigt.");
  await journey.startRecording();
  await play(first, "micfeed");

  await world.pressTitleBarClose(journey.program);
  const question = await world.dialog(1);
  assert.equal(question.title, "Inspelningen är inte färdigsparad");
  assert.match(question.text + question.secondary, /En inspelning pågår eller transkriberas fortfarande\./);
  assert.deepEqual([...question.buttons].sort(), ["Fortsätt", "Stäng ändå"]);
  journey.displayShot("close-question");
  world.answer(1, { press: "Fortsätt" });
  await sleep(1500);
  assert.equal(alive(), true, "the program runs on");
  assert.equal(await journey.recording(), true, "the recording goes on");
  await journey.shot("recording-after-keep");

  await world.pressTitleBarClose(journey.program);
  await world.dialog(2);
  world.answer(2, { press: "Stäng ändå" });
  await world.ended(journey.program);

  await journey.launch();
  await journey.waitForText(recovered(1), 60000);
  await journey.shot("recovered-after-close");
  const [closed] = await journey.rowCount(1);
  assert.ok(closed.duration_sec > 2, `duration ${closed.duration_sec}`);

  await journey.startRecording();
  await play(second, "micfeed");
  await sleep(1000);
  await world.ended(journey.program, () => process.kill(journey.program.pid, "SIGKILL"));

  await journey.launch();
  await journey.waitForText(recovered(1), 60000);
  await journey.shot("recovered-after-kill");
  const rows = await journey.rowCount(2);
  assert.ok(rows.every((r) => r.duration_sec > 2), JSON.stringify(rows.map((r) => r.duration_sec)));
  const shown = await libraryRows(journey, 2);
  assert.deepEqual(shown.map((r) => r.id).sort(), rows.map((r) => r.id).sort());
  await journey.shot("library");
});
