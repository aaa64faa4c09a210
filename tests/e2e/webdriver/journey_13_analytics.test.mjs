// Journey, analytics: the test build with analytics on (a project key, the capture host on the
// loopback port the build names) is used as a user uses it, signed in, with assistant access,
// an export, a failed sync of a meeting whose audio is gone, the assistant's tool calls and a
// local recording transcribed by the stand-in recogniser (so it runs under the harness's sound).
// Every event arrives at the build's capture host and nowhere else, and no event carries a file
// path, the session token or a line of a transcript.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { CAPTURE_PORT, PROJECT_KEY, startSink } from "./analyticsSink.mjs";
import { World, artefactDir, endSuite, saveScreenshot, sleep, waitFor } from "./harness.mjs";
import {
  CLOUD_API,
  budgetMeeting,
  harbourMeeting,
  openView,
  page,
  seedLibrary,
  signIn,
  signedInCloud,
  switchAssistantOn,
  waitForToast,
} from "./journeyLibrary.mjs";
import { callTool, withAssistant } from "./mcpClient.mjs";
import { play, speech } from "./sound.mjs";

const TOKEN = "tok-journey-secret-7f3a";
const RECOGNISED = "Kvartalsrapporten för Norrbotten godkänns";

const world = new World();
let cloud;
let program;
let library;
const captured = []; // { path, events } per request to the capture host

const events = () => captured.flatMap((c) => c.events);
const named = (name) => events().filter((e) => e.event === name);

// Every request of the page went to the cloud service or the capture host, every analytics
// request to the capture host, and every event names the build's project key.
async function expectOnlyToTheBuildsHost() {
  fs.mkdirSync(artefactDir, { recursive: true });
  fs.writeFileSync(path.join(artefactDir, "journey-13-analytics-events.json"), JSON.stringify(captured, null, 2));
  const contacted = await page(program)(`return performance.getEntriesByType("resource").map((e) => e.name)
    .filter((name) => !name.startsWith(location.origin)).map((name) => new URL(name).origin);`);
  for (const origin of contacted) {
    assert.ok([`http://127.0.0.1:${CLOUD_API}`, `http://127.0.0.1:${CAPTURE_PORT}`].includes(origin), `the page contacted ${origin}`);
  }
  assert.ok(contacted.includes(`http://127.0.0.1:${CAPTURE_PORT}`), `the page's events went out: ${contacted}`);
  for (const request of await cloud.requests()) assert.match(request.path, /^\/api\/v1\//, "a request to the cloud service");
  assert.deepEqual(await cloud.analytics(), [], "nothing on the cloud service's own analytics path");
  for (const event of events()) {
    assert.equal(event.undecoded, undefined, `an event the sink could not read: ${event.undecoded}`);
    assert.equal(event.api_key ?? event.properties?.token, PROJECT_KEY, `the build's project key: ${JSON.stringify(event)}`);
  }
}

// No event holds the session token, the user's e-mail address, a path of the sandbox (where
// every file of the program lies) or any of `texts`.
function expectClean(texts) {
  const sent = JSON.stringify(captured);
  for (const secret of [TOKEN, "eva@example.se", world.dir, fs.realpathSync(world.dir), ...texts]) {
    assert.ok(!sent.includes(secret), `"${secret}" in an event`);
  }
  assert.doesNotMatch(sent, /(?:^|[\s"':=])\/(?:tmp|home|root|proc|usr)\//, "a file path in an event");
}

before(async () => {
  if (!process.env.PULSE_SERVER) throw new Error("no PulseAudio: run under tests/harness/with-test-env.sh");
  await world.start();
  const script = path.join(world.dir, "recogniser.script");
  fs.writeFileSync(script, `out [00:00:00.000 --> 00:00:02.000]  ${RECOGNISED}\n`);
  world.env.FAKE_WHISPER_SCRIPT = script;
  world.servers.push(await startSink(captured));
  cloud = await signedInCloud(world);
  program = await world.launch();
  // Driven by WebDriver the web view says so, and the analytics library drops a robot's events;
  // the window as a user has it does not say so.
  await page(program)(`Object.defineProperty(navigator, "webdriver", { get: () => false });`);
  library = await seedLibrary(program, [budgetMeeting, harbourMeeting]);
});

after(() => endSuite(program, world));

test("a session of use sends its events only to the build's capture host, without paths, tokens or transcript text", async () => {
  const run = page(program);
  await signIn(program, TOKEN);

  // Assistant access on, and two tool calls of the assistant.
  const server = await switchAssistantOn(program);
  await withAssistant(server, world.env, async (client) => {
    assert.equal((await callTool(client, "vokt_list_meetings")).total, 2);
    assert.match((await callTool(client, "vokt_get_transcript", { id: library[0].id })).text, /budgeten/);
  });

  // An export of one meeting to a folder of the sandbox.
  const target = path.join(world.dir, "export", "möte.pdf");
  fs.mkdirSync(path.dirname(target));
  await run("await window.__voktE2e.openExport(arguments[0]);", [library[0].id]);
  await waitFor(async () => (await program.driver.findElements(By.css('[role="dialog"]'))).length === 1, "the export dialog");
  await run(`document.getElementById("export-Format-pdf").click();`);
  await program.driver.findElement(By.xpath('//div[@role="dialog"]//button[normalize-space(.)="Exportera"]')).click();
  await world.dialog(1);
  world.answer(1, { save: target, press: "Spara" });
  await waitForToast(program, "Exporterat.");

  // A sync of a meeting whose audio file has gone: the failure names the file's path.
  fs.rmSync(library[1].file);
  await openView(program, "Inspelningar", "Inspelningar som ligger på den här datorn");
  const row = await waitFor(async () => (await program.driver.findElements(
    By.xpath(`//tr[.//td[contains(., "${library[1].filename}")]]`)))[0], "the meeting's row");
  const sync = await row.findElement(By.xpath('.//button[normalize-space(.)="Synka"]'));
  await program.driver.actions().move({ origin: await row.findElement(By.xpath(`.//td[contains(., "${library[1].filename}")]`)) }).perform();
  await waitFor(async () => (await sync.findElement(By.xpath("..")).getCssValue("opacity")) === "1", "the row's buttons");
  await sync.click();
  await waitForToast(program, "Synk misslyckades");
  await saveScreenshot(program.driver, "journey-13-sync-failed.png");

  for (const name of ["sign_in_completed", "mcp_toggled", "transcript_exported", "error_shown", "mcp_call"]) {
    await waitFor(() => named(name).length > 0, `the event "${name}" at the capture host`, 60000);
  }
  await waitFor(() => named("mcp_call").length === 2, "both tool calls' events", 30000);
  await expectOnlyToTheBuildsHost();
  expectClean([
    ".wav",
    "möte.pdf",
    ...[budgetMeeting, harbourMeeting].flatMap((m) => [...m.segments.map((s) => s.text), m.analysis.summary]),
  ]);
  for (const call of named("mcp_call")) {
    assert.equal(call.distinct_id, "7");
    assert.equal(call.properties.platform, "desktop_mcp");
  }
});

test("a local recording transcribed by the stand-in recogniser sends its events without its text", async () => {
  const run = page(program);
  await openView(program, "Hem", "Hem");
  const said = speech(path.join(world.dir, "du.wav"), "Hej allihopa, nu börjar vi mötet om budgeten.");
  const recordButton = program.driver.findElement(By.css("[data-testid=record-button]"));
  await recordButton.click();
  await waitFor(() => run("return window.__voktE2e.app.getState().isRecording;"), "the recording");
  await sleep(1000);
  await play(said, "micfeed");
  await waitFor(async () => (await run(`return window.__voktE2e.transcription.getState().segments.map((s) => s.text).join(" ");`))
    .includes(RECOGNISED), "the recognised text", 90000);
  await saveScreenshot(program.driver, "journey-13-recording.png");
  await recordButton.click();
  await waitFor(async () => (await run("return window.__voktE2e.app.getState().isRecording;")) === false, "the stop");
  await waitFor(async () => (await run("return await window.__voktE2e.recordings();")).length === 3, "the saved recording", 60000);

  for (const name of ["recording_started", "recording_stopped", "transcription_completed"]) {
    await waitFor(() => named(name).length > 0, `the event "${name}" at the capture host`, 60000);
  }
  assert.deepEqual(named("recording_started").map((e) => e.properties.mode), ["local"]);
  await expectOnlyToTheBuildsHost();
  expectClean([RECOGNISED, ".wav"]);
});
