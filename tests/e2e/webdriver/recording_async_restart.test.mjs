// A cloud-mode recording made without streaming is uploaded as an asynchronous job; the program
// is ended while the job is still running, and after the restart the job is taken up again (no
// second upload), and its transcript and minutes land in the library row. Like the streaming
// test, it is skipped while the web view reports no connection.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { World, pageValue, waitFor } from "./harness.mjs";
import { play, speech } from "./sound.mjs";

const CLOUD_API = 47607;
const world = new World();
let program;
let cloud;

const page = (body, ...args) => pageValue(program.driver, body, ...args);
const control = async (where, body) => (await fetch(cloud.url + where, { method: "POST", body: JSON.stringify(body) })).json();
const user = { id: "user-1", email: "anna@example.se", plan: "free", cloud_jobs_async: true };

before(async () => {
  if (!process.env.PULSE_SERVER) throw new Error("no PulseAudio: run under tests/harness/with-test-env.sh");
  await world.start();
  const script = path.join(world.dir, "recogniser.script");
  fs.writeFileSync(script, "out [00:00:00.000 --> 00:00:02.000]  Hej och välkomna till mötet\n");
  world.env.FAKE_WHISPER_SCRIPT = script;
  cloud = await world.fakeCloud(CLOUD_API);
  await cloud.reset();
  await cloud.script({ method: "POST", path: "/api/v1/auth/desktop-refresh", times: "always" },
    { status: 200, body: { token: "fake-session-token", user, expires_at: 4_102_444_800 } });
  // Jobs end only when the test says so.
  await control("/__control/jobs", { completeAfterPolls: null });
  program = await world.launch();
  await waitFor(async () => (await program.driver.findElements(By.css("[data-testid=record-button]"))).length === 1,
    "the record button", 60000);
});

after(async () => {
  try {
    await program?.driver.quit();
  } catch {}
  await world.stop();
});

test("an asynchronous job running at a restart is taken up again and its result saved", async (t) => {
  if (!(await page("return navigator.onLine;"))) {
    t.skip("the web view reports no connection (no default route): the page would not upload");
    return;
  }
  await page(`window.__voktE2e.settings.getState().setRecordingMode("cloud");`);
  const meeting = speech(path.join(world.dir, "motet.wav"), "Tack, vi har tre punkter på dagordningen i dag.");
  await program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => await page("return window.__voktE2e.app.getState().isRecording;"), "the recording");
  await play(meeting, "meeting");
  // Signed in during the recording: the recording stays local and is uploaded at the stop.
  await page(`window.__voktE2e.auth.getState().setSession("fake-session-token", a[0], 4102444800);`, user);
  assert.equal(await page("return window.__voktE2e.app.getState().cloudStreamingActive;"), false);
  await program.driver.findElement(By.css("[data-testid=record-button]")).click();

  const posts = async () => (await cloud.requests()).filter((r) => r.method === "POST" && r.path === "/api/v1/jobs");
  try {
    await waitFor(async () => (await control("/__control/jobs", {})).some((j) => j.status === "PROCESSING"),
      "the job polled", 90000);
  } catch (error) {
    console.log("# seen:", JSON.stringify({ requests: (await cloud.requests()).map((r) => `${r.method} ${r.path}`) }));
    throw error;
  }
  const [post] = await posts();
  assert.equal(post.parts.find((part) => part.name === "async")?.text, "true");
  const pending = await page(`return localStorage.getItem("vokt-pending-cloud-jobs");`);
  assert.match(pending ?? "", /async-job-1/);

  await world.ended(program, () => process.kill(program.pid, "SIGTERM"));
  const pollsBefore = (await cloud.requests()).filter((r) => r.path === "/api/v1/jobs/async-job-1").length;
  program = await world.launch();
  await waitFor(async () => (await cloud.requests()).filter((r) => r.path === "/api/v1/jobs/async-job-1").length > pollsBefore,
    "the job polled again after the restart", 60000);
  await control("/__control/job-finish", { id: "async-job-1" });

  const row = await waitFor(async () => {
    const rows = await page("return await window.__voktE2e.recordings();");
    return rows.length === 1 && rows[0].analysis_json && rows[0].cloud_transcript ? rows[0] : null;
  }, "the job's result in the row", 60000);
  assert.match(row.cloud_transcript, /Hej och välkomna till mötet/);
  assert.match(row.analysis_json, /Ett kort möte/);
  await waitFor(async () => !/async-job-1/.test((await page(`return localStorage.getItem("vokt-pending-cloud-jobs");`)) ?? ""),
    "the pending entry gone");
  assert.equal((await posts()).length, 1, "one upload");
});
