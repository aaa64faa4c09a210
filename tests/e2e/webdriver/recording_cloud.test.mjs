// A cloud recording in the real window of the test build, against the fake cloud service on the
// test build's addresses (its live socket on the live-separation port): signed in, "structured"
// with live separation. Speech played into both channels becomes chunks sent to the service,
// their text shows in the live list, the live socket gets frames and, after the stop,
// "end_of_stream".
//
// The page streams only while the web view reports a connection, and the web view reports one
// only with a default route. Without one (a bare network namespace) the test is skipped and says
// why; give the namespace a route (`ip route add default dev lo`) to run it there.

import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { By } from "selenium-webdriver";
import { saveScreenshot, skipTest, waitFor } from "./harness.mjs";
import { chooseStructuredCloud, recordingSuite } from "./recordingSuite.mjs";
import { playBoth, speech } from "./sound.mjs";

const suite = recordingSuite({ live: true });
const { world, page } = suite;

test("a cloud recording sends its chunks, shows their text and streams live frames to the socket", async (t) => {
  if (!(await page("return navigator.onLine;"))) {
    skipTest(t, "the web view reports no connection (no default route): the page would record locally");
    return;
  }
  await chooseStructuredCloud(page);

  const meeting = speech(path.join(world.dir, "motet.wav"), "Tack, vi har tre punkter på dagordningen i dag.");
  const you = speech(path.join(world.dir, "du.wav"), "Hej allihopa, nu börjar vi mötet om budgeten.");
  await suite.program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => await page(`const app = window.__voktE2e.app.getState();
    return app.isRecording && app.cloudStreamingActive;`), "a streaming recording");
  await playBoth(page, meeting, you);

  const cloudSegments = () =>
    page(`return window.__voktE2e.transcription.getState().segments
      .filter((s) => s.text.startsWith("Hej från molnet")).map((s) => ({ speaker: s.speaker, text: s.text }));`);
  try {
    await waitFor(async () => (await cloudSegments()).length >= 2, "the text of the chunks", 90000);
  } catch (error) {
    console.log("# seen:", JSON.stringify({
      segments: await page("return window.__voktE2e.transcription.getState().segments;"),
      requests: (await suite.cloud.requests()).map((r) => r.path),
      sockets: await suite.cloud.sockets(),
    }));
    throw error;
  }
  const chunks = (await suite.cloud.requests()).filter((r) => r.path === "/api/v1/transcribe-chunk");
  assert.ok(chunks.length >= 2, `chunk requests: ${chunks.length}`);
  for (const chunk of chunks) {
    assert.equal(chunk.headers.authorization, "Bearer fake-session-token");
    const audio = chunk.parts.find((part) => part.name === "file");
    assert.equal(Buffer.from(audio.dataBase64, "base64").subarray(0, 4).toString("latin1"), "RIFF");
  }
  const shown = await page(`return document.querySelector("[data-testid=live-segments]").innerText;`);
  for (const segment of await cloudSegments()) assert.ok(shown.includes(segment.text), `shown: ${segment.text}`);

  const [socket] = await waitFor(async () => {
    const open = (await suite.cloud.sockets()).filter((s) => s.open && s.frames > 0);
    return open.length > 0 ? open : null;
  }, "live frames on the socket");
  assert.equal(socket.bytes % 6400, 0, `bytes ${socket.bytes}`);
  assert.match(socket.path, /^\/ws\/live\/live-\d+$/);
  await saveScreenshot(suite.program.driver, "recording-bar-suite.cloud.png");

  await suite.program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => (await page("return window.__voktE2e.app.getState().isRecording;")) === false, "the stop");
  await waitFor(async () => (await suite.cloud.sockets()).some((s) => s.texts.some((text) => JSON.parse(text).type === "end_of_stream")),
    "end_of_stream on the live socket");
  const saved = await waitFor(async () => {
    const rows = await page("return await window.__voktE2e.recordings();");
    return rows.length === 1 ? rows[0] : null;
  }, "the saved recording", 60000);
  assert.ok(saved.duration_sec > 3, `duration ${saved.duration_sec}`);
});
