// The session token echoed back by the cloud service, in the real window of the test build with
// analytics on: "Skapa protokoll" is answered first with a server error and then with a refusal
// whose detail holds the token. The user's notice says "<nyckel>" where the token stood, and
// neither the events at the capture host nor the program's log hold the token. Runs under the
// harness's sound server, as every step of the journey.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startSink } from "./analyticsSink.mjs";
import { artefactDir, saveScreenshot, waitFor } from "./harness.mjs";
import { journeyStep } from "./journey.mjs";
import { seedLibrary, signIn, toastTexts, waitForToast } from "./journeyLibrary.mjs";
import { openRecording, pressInMinutes } from "./homeMoves.mjs";

const TOKEN = "tok-echo-4b9e2c7d1a";
const meeting = {
  filename: "session_1765900800000000.wav",
  createdAt: "2026-12-16T16:00:00Z",
  seconds: 6,
  segments: [
    { start_time: 0, end_time: 3, text: "Vi går igenom planen för vintern.", speaker: "MÖTET" },
    { start_time: 3, end_time: 6, text: "Snöröjningen upphandlas i januari.", speaker: "DU" },
  ],
};
const captured = []; // { path, events } per request to the capture host

const journey = journeyStep("token-echo", {
  prepare: async ({ world, cloud }) => {
    world.servers.push(await startSink(captured));
    world.env.VOKT_WEBVIEW_CONSOLE = "1"; // the page's console lines in the program's log
    await cloud.script({ method: "GET", path: "/api/v1/system/config", times: 1000 }, { body: { mcp_available: false } });
    await cloud.script({ method: "POST", path: "/api/v1/auth/desktop-refresh", times: 1000 },
      { status: 503, body: { detail: "Tillfälligt otillgänglig" } });
  },
});
const events = () => captured.flatMap((c) => c.events);
const named = (name) => events().filter((e) => e.event === name);

test("a cloud error that echoes the session token reaches neither the notice, the analytics nor the log", async () => {
  const { program, world, cloud } = journey;
  // Driven by WebDriver the web view says so, and the analytics library drops a robot's events.
  await journey.page(`Object.defineProperty(navigator, "webdriver", { get: () => false });`);
  const [seeded] = await seedLibrary(program, [meeting]);
  await signIn(program, TOKEN);
  await cloud.script({ method: "POST", path: "/api/v1/analyze", times: 1 },
    { status: 500, body: { detail: `Ogiltig token: ${TOKEN}` } },
    { status: 400, body: { detail: `Sessionen ${TOKEN} har gått ut (Authorization: Bearer ${TOKEN})` } });
  await openRecording(journey, seeded.id);

  await pressInMinutes(journey, "Skapa protokoll");
  await waitForToast(program, "Kunde inte uppdatera analys.");
  await waitFor(() => named("analysis_failed").length > 0, 'the event "analysis_failed" at the capture host', 60000);
  await pressInMinutes(journey, "Skapa protokoll");
  const shown = await waitForToast(program, "Kunde inte skapa protokollet: ");
  await saveScreenshot(program.driver, "token-echo-notice.png");
  assert.equal(shown, "Kunde inte skapa protokollet: Sessionen <nyckel> har gått ut (Authorization: Bearer <nyckel>)");
  await waitFor(() => named("error_shown").length > 0, 'the event "error_shown" at the capture host', 60000);

  const analyze = (await cloud.requests()).filter((r) => r.path === "/api/v1/analyze");
  assert.equal(analyze.length, 2, "both requests reached the service");
  fs.mkdirSync(artefactDir, { recursive: true });
  fs.writeFileSync(path.join(artefactDir, "token-echo-events.json"), JSON.stringify(captured, null, 2));
  await waitFor(() => named("analysis_failed").length === 2, "both failures' events", 60000);
  assert.deepEqual(named("analysis_failed").map((e) => e.properties.error), [
    "Re-analys misslyckades: Ogiltig token: <nyckel>",
    "Re-analys misslyckades: Sessionen <nyckel> har gått ut (Authorization: Bearer <nyckel>)",
  ]);
  for (const event of events()) assert.equal(event.undecoded, undefined, `an event the sink could not read: ${event.undecoded}`);
  const sent = JSON.stringify(captured);
  assert.ok(!sent.includes(TOKEN), "the token in an event");
  for (const text of await toastTexts(program)) assert.ok(!text.includes(TOKEN), `the token in the notice "${text}"`);
  const log = path.join(world.dir, "data", "com.vokt.desktop", "logs", "vokt.log");
  assert.ok(!fs.readFileSync(log, "utf8").includes(TOKEN), "the token in the program's log");
});
