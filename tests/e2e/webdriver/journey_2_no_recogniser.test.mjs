// The journey, step 2: a local recording on a machine where no recogniser and no model were
// installed. The audio is saved and listed, and the user is told once that the recording cannot
// be transcribed here, not once per spoken segment.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { sleep, waitFor } from "./harness.mjs";
import { bareProgram, journeyStep, libraryRows, loudSeconds, readWav } from "./journey.mjs";
import { play, speech } from "./sound.mjs";

const journey = journeyStep(2, {
  prepare: async (j) => {
    j.binary = bareProgram(j.world);
  },
});
const { world, page } = journey;

test("without a recogniser the audio is saved and listed, and the user is told once", async () => {
  // Every notice that appears, with its text, from now on.
  await page(`window.__e2eToasts = [];
    new MutationObserver((changes) => {
      for (const change of changes) for (const node of change.addedNodes) {
        if (node.nodeType !== 1) continue;
        // The first notice comes inside the list that holds it.
        const added = node.matches("[data-sonner-toast]") ? [node] : [...node.querySelectorAll("[data-sonner-toast]")];
        for (const toast of added) window.__e2eToasts.push(toast.innerText);
      }
    }).observe(document.body, { childList: true, subtree: true });`);
  const toasts = () => page("return window.__e2eToasts;");

  const meeting = speech(path.join(world.dir, "motet.wav"), "Tack, vi har tre punkter på dagordningen i dag.");
  const you = speech(path.join(world.dir, "du.wav"), "Hej allihopa, nu börjar vi mötet om budgeten.");
  const again = speech(path.join(world.dir, "du2.wav"), "Och sedan tar vi frågan om lokalerna.");
  await journey.startRecording();
  await play(meeting, "meeting");
  await play(you, "micfeed");
  await play(again, "micfeed");
  // Three pieces of speech, each its own segment for the recogniser that is not there.
  await waitFor(async () => (await toasts()).some((t) => t.includes("Modell saknas")), "the notice", 60000);
  await journey.shot("recording-no-recogniser");
  const failedSegments = () =>
    (fs.readFileSync(path.join(world.env.XDG_DATA_HOME, "com.vokt.desktop", "logs", "vokt.log"), "utf8")
      .match(/ERROR: Modell saknas/g) ?? []).length;
  await waitFor(() => failedSegments() >= 2, "a second segment to meet the missing model", 60000);
  await journey.stopRecording();
  const [row] = await journey.rowCount(1);
  // The events of the last segments reach the page within a moment.
  await sleep(1500);
  await journey.shot("home-saved");

  const notices = (await toasts()).filter((t) => t.includes("Modell saknas"));
  assert.equal(notices.length, 1, `notices: ${JSON.stringify(await toasts())}`);

  assert.ok(row.duration_sec > 5, `duration ${row.duration_sec}`);
  const wav = readWav(row.file_path);
  assert.ok(loudSeconds(wav.channels[0], 16000) > 1 && loudSeconds(wav.channels[1], 16000) > 1, "both sides hold speech");
  const shown = await libraryRows(journey, 1);
  assert.deepEqual(shown.map((r) => r.id), [row.id]);
  await journey.shot("library");
});
