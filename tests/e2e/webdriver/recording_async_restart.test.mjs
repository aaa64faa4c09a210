// A cloud-mode recording made without streaming is uploaded as an asynchronous job; the program
// is ended while the job is still running, and after the restart the job is taken up again (no
// second upload), and its transcript and minutes land in the library row. Like the streaming
// test, it is skipped while the web view reports no connection.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { skipTest, waitFor } from "./harness.mjs";
import { recordingSuite } from "./recordingSuite.mjs";
import { play, speech } from "./sound.mjs";

const suite = recordingSuite({
  prepare: async ({ world }) => {
    const script = path.join(world.dir, "recogniser.script");
    fs.writeFileSync(script, "out [00:00:00.000 --> 00:00:02.000]  Hej och välkomna till mötet\n");
    world.env.FAKE_WHISPER_SCRIPT = script;
    await suite.cloud.script({ method: "POST", path: "/api/v1/auth/desktop-refresh", times: "always" },
      { status: 200, body: { token: "fake-session-token", user, expires_at: 4_102_444_800 } });
    // Jobs end only when the test says so.
    await control("/__control/jobs", { completeAfterPolls: null });
  },
});
const { world, page } = suite;
const control = async (where, body) => (await fetch(suite.cloud.url + where, { method: "POST", body: JSON.stringify(body) })).json();
const user = { id: "user-1", email: "anna@example.se", plan: "free", cloud_jobs_async: true };

test("an asynchronous job running at a restart is taken up again and its result saved", async (t) => {
  if (!(await page("return navigator.onLine;"))) {
    skipTest(t, "the web view reports no connection (no default route): the page would not upload");
    return;
  }
  await page(`window.__voktE2e.settings.getState().setRecordingMode("cloud");`);
  const meeting = speech(path.join(world.dir, "motet.wav"), "Tack, vi har tre punkter på dagordningen i dag.");
  await suite.program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => await page("return window.__voktE2e.app.getState().isRecording;"), "the recording");
  await play(meeting, "meeting");
  // Signed in during the recording: the recording stays local and is uploaded at the stop.
  await page(`window.__voktE2e.auth.getState().setSession("fake-session-token", a[0], 4102444800);`, user);
  assert.equal(await page("return window.__voktE2e.app.getState().cloudStreamingActive;"), false);
  await suite.program.driver.findElement(By.css("[data-testid=record-button]")).click();

  const posts = async () => (await suite.cloud.requests()).filter((r) => r.method === "POST" && r.path === "/api/v1/jobs");
  try {
    await waitFor(async () => (await control("/__control/jobs", {})).some((j) => j.status === "PROCESSING"),
      "the job polled", 90000);
  } catch (error) {
    console.log("# seen:", JSON.stringify({ requests: (await suite.cloud.requests()).map((r) => `${r.method} ${r.path}`) }));
    throw error;
  }
  const [post] = await posts();
  assert.equal(post.parts.find((part) => part.name === "async")?.text, "true");
  const pending = await page(`return localStorage.getItem("vokt-pending-cloud-jobs");`);
  assert.match(pending ?? "", /async-job-1/);

  await world.ended(suite.program, () => process.kill(suite.program.pid, "SIGTERM"));
  const pollsBefore = (await suite.cloud.requests()).filter((r) => r.path === "/api/v1/jobs/async-job-1").length;
  await suite.launch();
  await waitFor(async () => (await suite.cloud.requests()).filter((r) => r.path === "/api/v1/jobs/async-job-1").length > pollsBefore,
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
