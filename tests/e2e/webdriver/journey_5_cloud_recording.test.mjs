// The journey, step 5: a cloud recording. Signed in with live separation, speech into both
// channels goes out as chunks whose text shows live while the live socket gets the meeting's
// frames; after the stop the meeting channel is separated, its speaker named and the minutes
// made, and the library row holds all of it. Then the service goes away in the middle of a
// second cloud recording: the audio is still saved, the user is told that part of the meeting
// could not be transcribed, and once the service is back "Transkribera om" fills the transcript.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { By } from "selenium-webdriver";
import { skipTest, waitFor } from "./harness.mjs";
import { journeyStep, libraryRows } from "./journey.mjs";
import { CLOUD_API, waitForToast } from "./journeyLibrary.mjs";
import { openRecording, shownTurns, speakerLabels, transcriptAction, waitForMinutes } from "./homeMoves.mjs";
import { play, playBoth, speech } from "./sound.mjs";

const LIVE_PORT = 47613;
const CHUNK_GAVE_UP = "En del av mötet kunde inte transkriberas i molnet.";
const JOB_TEXT = "Hej och välkomna till mötet."; // the fake service's finished job

let cloudPid;
const journey = journeyStep(5, {
  live: true,
  prepare: ({ world }) => {
    cloudPid = world.pids.at(-1);
  },
});
const { world, page } = journey;

const chunkSegments = () =>
  page(`return window.__voktE2e.transcription.getState().segments
    .filter((s) => s.text.startsWith("Hej från molnet")).map((s) => s.text);`);

const portOpen = (port) =>
  new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1", () => (socket.end(), resolve(true)));
    socket.on("error", () => resolve(false));
  });

async function recordSpeech(name) {
  const meeting = speech(path.join(world.dir, `${name}-motet.wav`), "Tack, vi har tre punkter på dagordningen i dag.");
  const you = speech(path.join(world.dir, `${name}-du.wav`), "Hej allihopa, nu börjar vi mötet om budgeten.");
  return { meeting, you };
}

// Signed in, with live separation in the settings, the user picks "Moln" from the mode chip.
async function chooseCloudFromTheBar() {
  await page(`const e2e = window.__voktE2e;
    e2e.auth.getState().setSession("fake-session-token", { id: "user-1", email: "anna@example.se" }, 4102444800);
    e2e.settings.getState().setCloudDiarizationMode("structured");`);
  await journey.program.driver.findElement(By.css('button[data-testid="mode-pill"]')).click();
  const cloud = await waitFor(async () => {
    for (const entry of await journey.program.driver.findElements(By.css('[role="menu"] [role="menuitem"]'))) {
      if ((await entry.getText()).startsWith("Moln")) return entry;
    }
    return null;
  }, 'the mode menu\'s "Moln"');
  await journey.shot("mode-menu");
  await cloud.click();
  await waitFor(() => page(`return window.__voktE2e.settings.getState().recordingMode === "cloud" &&
    window.__voktE2e.remoteConfig.getState().liveDiarizeEnabled;`), "cloud mode with live separation");
}

async function startStreaming() {
  await journey.startRecording();
  await waitFor(() => page("return window.__voktE2e.app.getState().cloudStreamingActive;"), "a streaming recording");
}

async function dumpOnFailure(what, body) {
  try {
    return await body();
  } catch (error) {
    console.log(`# seen (${what}):`, JSON.stringify({
      rows: await page("return await window.__voktE2e.recordings();"),
      segments: await page("return window.__voktE2e.transcription.getState().segments;"),
      requests: (await journey.cloud.requests().catch(() => [])).map((r) => `${r.method} ${r.path}`),
    }));
    throw error;
  }
}

test("a cloud recording streams, is separated, named and summed up, and its row holds it all", async (t) => {
  if (!(await page("return navigator.onLine;"))) {
    skipTest(t, "the web view reports no connection (no default route): the page would record locally");
    return;
  }
  await journey.cloud.script({ method: "POST", path: "/api/v1/diarize", times: "always" },
    { status: 200, body: { turns: [{ start: 0, end: 3600, speaker: "MÖTET 1" }] } });
  await journey.cloud.script({ method: "POST", path: "/api/v1/identify-speakers", times: "always" },
    { status: 200, body: { speaker_map: { "MÖTET 1": "Eva Lind" }, speaker_groups: {} } });
  await chooseCloudFromTheBar();
  await journey.shot("home-cloud-ready");

  const { meeting, you } = await recordSpeech("first");
  await startStreaming();
  await playBoth(page, meeting, you);
  await dumpOnFailure("the chunks", () =>
    waitFor(async () => (await chunkSegments()).length >= 2, "the text of the chunks", 90000));
  const [socket] = await waitFor(async () => {
    const open = (await journey.cloud.sockets()).filter((s) => s.open && s.frames > 0);
    return open.length > 0 ? open : null;
  }, "live frames on the socket");
  assert.match(socket.path, /^\/ws\/live\/live-\d+$/);
  const live = await page(`return document.querySelector("[data-testid=live-segments]").innerText;`);
  for (const text of await chunkSegments()) assert.ok(live.includes(text), `shown live: ${text}`);
  await journey.shot("recording-cloud-live");

  await journey.stopRecording();
  const row = await dumpOnFailure("the after-stop work", () => waitFor(async () => {
    const rows = await journey.rows();
    if (rows.length !== 1 || !rows[0].analysis_json || !rows[0].speaker_map?.includes("Eva Lind")) return null;
    return (await page("return window.__voktE2e.transcription.getState().isProcessing;")) ? null : rows[0];
  }, "the row with minutes and names", 90000));
  const paths = (await journey.cloud.requests()).map((r) => r.path);
  console.log("# requests of the first recording:", JSON.stringify([...new Set(paths)]));
  assert.ok(paths.filter((p) => p === "/api/v1/transcribe-chunk").length >= 2);
  assert.equal(paths.filter((p) => p === "/api/v1/diarize").length, 1);
  assert.ok(paths.includes("/api/v1/analyze"));

  const segments = await page("return await window.__voktE2e.segments(arguments[0]);", row.id);
  assert.ok(segments.some((s) => s.speaker === "MÖTET 1"), `speakers: ${segments.map((s) => s.speaker)}`);
  assert.equal(JSON.parse(row.analysis_json).summary, "Ett kort möte.");
  assert.equal(JSON.parse(row.speaker_map).map["MÖTET 1"], "Eva Lind");

  // The home view shows the saved meeting with its names and minutes.
  await waitForMinutes(journey, "Ett kort möte.");
  await waitFor(async () => (await speakerLabels(journey)).includes("Eva Lind:"), "the name in the transcript");
  await journey.shot("home-cloud-saved");
  const [shownRow] = await libraryRows(journey, 1);
  assert.equal(shownRow.id, row.id);
  await journey.shot("library-cloud");
  await journey.openView("Hem");
});

test("the service goes away during a second recording: the audio stays, the user is told, and Transkribera om fills it in", async (t) => {
  if (!(await page("return navigator.onLine;"))) {
    skipTest(t, "the web view reports no connection (no default route): the page would record locally");
    return;
  }
  const before = (await journey.rows()).map((r) => r.id);
  assert.equal(before.length, 1, "the first test's recording");
  const { meeting, you } = await recordSpeech("second");
  await startStreaming();
  // The meeting's first words still reach the service; then it goes away.
  const earlier = new Set(await chunkSegments());
  await play(meeting, "meeting");
  await dumpOnFailure("the first chunk", () =>
    waitFor(async () => (await chunkSegments()).some((text) => !earlier.has(text)), "the text of a first chunk", 90000));
  process.kill(cloudPid, "SIGTERM");
  await waitFor(async () => !(await portOpen(CLOUD_API)), "the service to go away");
  await play(you, "micfeed");
  await dumpOnFailure("the failure notice", () => waitForToast(journey.program, CHUNK_GAVE_UP, 120000));
  await journey.shot("recording-cloud-gone");
  await journey.stopRecording();

  const rows = await journey.rowCount(2);
  const second = rows.find((r) => !before.includes(r.id));
  assert.ok(second.duration_sec > 3, `duration ${second.duration_sec}`);
  assert.ok(fs.statSync(second.file_path).size > 16000 * 2 * 2 * 3, "the audio file is whole");
  await waitFor(async () => !(await page("return window.__voktE2e.transcription.getState().isProcessing;")),
    "the after-stop work to give up", 120000);
  await journey.shot("home-cloud-gone-saved");

  // The service is back: a new process on the same address.
  journey.cloud = await world.fakeCloud(CLOUD_API, LIVE_PORT);
  await journey.cloud.reset();
  await openRecording(journey, second.id);
  assert.ok(!(await shownTurns(journey)).some((line) => line.includes(JOB_TEXT)));
  const action = await transcriptAction(journey, "Transkribera om");
  console.log(`# chose "${action}"`);
  await dumpOnFailure("the re-transcription", () =>
    waitFor(async () => (await shownTurns(journey)).some((line) => line.includes(JOB_TEXT)), "the new transcript", 90000));
  await journey.shot("home-retranscribed");

  const [job] = (await journey.cloud.requests()).filter((r) => r.method === "POST" && r.path === "/api/v1/jobs");
  assert.ok(job, "the audio went to the service as a job");
  const audio = job.parts.find((part) => part.filename !== null);
  assert.match(Buffer.from(audio.dataBase64, "base64").subarray(0, 4).toString("latin1"), /^(RIFF|OggS)$/);
  const stored = await waitFor(async () => {
    const row = (await journey.rows()).find((r) => r.id === second.id);
    return row?.cloud_segments?.includes(JOB_TEXT) ? row : null;
  }, "the new transcript in the library row", 30000);
  assert.equal(stored.file_path, second.file_path);
  // The first meeting keeps its own transcript.
  const first = (await journey.rows()).find((r) => r.id === before[0]);
  assert.ok(!(first.cloud_segments ?? "").includes(JOB_TEXT));
});
