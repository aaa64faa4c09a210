// The journey, step 4: a local recording with the stand-in recogniser. Speech into the meeting
// sink and the microphone gives live text of "DU" and "MÖTET", both meters move, and after the
// stop the meeting is saved, shown in the home view and in the library. The WAV is stereo 16 kHz,
// each side carrying its own channel, and the two sides line up in time. Nothing of it reaches
// the cloud service.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { sleep, waitFor } from "./harness.mjs";
import {
  beepsWav,
  channelShift,
  journeyStep,
  levelMaxima,
  libraryRows,
  liveSpeakers,
  loudSeconds,
  readWav,
  watchLevels,
  windowLevels,
} from "./journey.mjs";
import { play, playBoth, speech } from "./sound.mjs";

const LINE = "Hej och välkomna till mötet";

const journey = journeyStep(4, {
  prepare: async ({ world }) => {
    const script = path.join(world.dir, "recogniser.script");
    fs.writeFileSync(script, `out [00:00:00.000 --> 00:00:02.000]  ${LINE}\n`);
    world.env.FAKE_WHISPER_SCRIPT = script;
  },
});
const { world, page } = journey;

// The first 100 ms window from which a channel is loud, in seconds.
const firstLoud = (samples) => windowLevels(samples, 16000).findIndex((level) => level > 0.01) / 10;

test("a local recording shows live text of both channels, is saved as aligned stereo and sends nothing to the cloud", async () => {
  assert.equal(await page("return window.__voktE2e.settings.getState().recordingMode;"), "local");
  await journey.shot("home-before");

  const meeting = speech(path.join(world.dir, "motet.wav"), "Tack, vi har tre punkter på dagordningen i dag.");
  const you = speech(path.join(world.dir, "du.wav"), "Hej allihopa, nu börjar vi mötet om budgeten.");
  await journey.startRecording();
  await watchLevels(journey);
  await playBoth(page, meeting, you);
  try {
    await waitFor(async () => (await liveSpeakers(journey)).length === 2, "live text of both channels", 90000);
  } catch (error) {
    console.log("# seen:", JSON.stringify(await page("return window.__voktE2e.transcription.getState().segments;")));
    throw error;
  }
  assert.deepEqual(await liveSpeakers(journey), ["DU", "MÖTET"]);
  await journey.waitForText(LINE);
  const levels = await levelMaxima(journey);
  assert.ok(levels.mic > 0.005, `mic level ${levels.mic}`);
  assert.ok(levels.system > 0.005, `meeting level ${levels.system}`);
  await journey.shot("recording-live");

  await journey.stopRecording();
  const [row] = await journey.rowCount(1);
  assert.ok(row.duration_sec > 3, `duration ${row.duration_sec}`);
  const segments = await page("return await window.__voktE2e.segments(arguments[0]);", row.id);
  assert.deepEqual([...new Set(segments.map((s) => s.speaker))].sort(), ["DU", "MÖTET"]);
  assert.ok(segments.every((s) => s.text === LINE), JSON.stringify(segments));
  await journey.waitForText(LINE);
  await journey.shot("home-saved");

  const shown = await libraryRows(journey, 1);
  assert.deepEqual(shown.map((r) => r.id), [row.id]);
  assert.ok(shown[0].text.includes(row.filename), shown[0].text);
  await journey.shot("library");
  await journey.openView("Hem");

  const wav = readWav(row.file_path);
  assert.deepEqual({ tag: wav.tag, channels: wav.channels.length, rate: wav.rate, bits: wav.bits }, {
    tag: 1, channels: 2, rate: 16000, bits: 16,
  });
  const [left, right] = wav.channels;
  assert.ok(loudSeconds(left, 16000) > 1, "the microphone's speech on the left");
  assert.ok(loudSeconds(right, 16000) > 1, "the meeting's speech on the right");
  // The microphone's speech starts once the meeting is heard: the meeting's side speaks first.
  assert.ok(firstLoud(right) < firstLoud(left), `meeting from ${firstLoud(right)} s, microphone from ${firstLoud(left)} s`);

  // One sound into both sides: a microphone that hears the meeting sink itself. The two sides
  // of the file then hold the same beeps at the same place.
  journey.pactl("load-module", "module-remap-source", "source_name=meetingecho", "master=meeting.monitor",
    "source_properties=device.description=MeetingEcho");
  journey.pactl("set-default-source", "meetingecho");
  // The meeting capture follows the audio to the sink that plays once the recording runs, so a
  // lead of dense beeps brings it to the meeting sink first; only the part after the lead, with
  // the irregular beeps, is compared.
  const lead = Array.from({ length: 16 }, (_, k) => 0.2 + 0.25 * k);
  const beeps = beepsWav(path.join(world.dir, "beeps.wav"), [...lead, 7.0, 7.35, 8.1, 8.3, 9.2, 9.9], 11);
  await journey.startRecording();
  await play(beeps, "meeting");
  await journey.stopRecording();
  const rows = await journey.rowCount(2);
  const second = rows.find((r) => r.id !== row.id);
  const echo = readWav(second.file_path);
  assert.equal(echo.channels.length, 2);
  const compared = echo.channels.map((side) => side.subarray(6 * 16000));
  const shift = channelShift(compared[1], compared[0], 16000);
  console.log(`# shift of the microphone against the meeting: ${shift.lagMs} ms (fit ${shift.fit.toFixed(3)})`);
  assert.ok(shift.fit > 0.8, `the beeps are on both sides (fit ${shift.fit})`);
  assert.ok(Math.abs(shift.lagMs) <= 50, `the sides are ${shift.lagMs} ms apart`);

  const requests = await journey.cloud.requests();
  const carried = requests.filter((r) =>
    (r.parts ?? []).some((part) => part.filename !== null) ||
    /transcribe|diarize|analyze|identify|jobs|upload/.test(r.path) ||
    (r.bodyText ?? "").includes("välkomna"));
  assert.deepEqual(carried.map((r) => r.path), [], "no audio and no text went to the cloud");
  assert.deepEqual(await journey.cloud.sockets(), [], "no live socket was opened");
});
