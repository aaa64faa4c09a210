// What the home view still does for one saved meeting stays with that meeting, in the real window
// of the test build against the fake cloud service, which holds each answer until the test lets
// it go: names found for A while B is shown go to A's row; B shows its own minutes while A's are
// made; a meeting whose minutes are being made is not deleted, and a meeting saved meanwhile gets
// nothing of it; a followed job that failed says why and is not followed again. Each test reads
// both meetings' rows from whisper.db itself.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { World, endSuite, skipTest, waitFor } from "./harness.mjs";
import { openView, page as pageOf, pressDelete, press, seedLibrary, signIn, waitForText, waitForToast, CLOUD_API } from "./journeyLibrary.mjs";
import { minutesText, openRecording, pressInMinutes, speakerLabels, transcriptAction, waitForMinutes } from "./homeMoves.mjs";
import { storedIds, storedRow } from "./libraryDb.mjs";

const ANALYZE = "/api/v1/analyze";
const IDENTIFY = "/api/v1/identify-speakers";

// Saved meetings, each with lines of its own (a word in every line says whose it is).
const meeting = (n, lines, extra = {}) => ({
  filename: `session_17657${n}0000000000.wav`,
  createdAt: `2026-12-1${n}T09:00:00Z`,
  seconds: 6,
  segments: lines.map(([speaker, text], i) => ({ start_time: 2 * i, end_time: 2 * i + 2, text, speaker })),
  ...extra,
});
const failedJobMeeting = meeting(1, [["DU", "Jobbmötet börjar nu."], ["MÖTET", "Jobbmötet har en punkt."]]);
const namingMeeting = meeting(2, [["DU", "Namnmötet handlar om vägen."], ["MÖTET", "Namnmötet beslutar om asfalt."]]);
const minutesMeeting = meeting(3, [["DU", "Protokollmötet gäller skolan."], ["MÖTET", "Protokollmötet vill ha fler lärare."]]);
const otherMeeting = meeting(4, [["MÖTET", "Hamnmötet gäller kajen i Luleå."], ["DU", "Hamnmötet bygger om under våren."]], {
  analysis: { summary: "Kajen byggs om.", decisions: ["Bygget startar i april."], actions: ["Olle beställer stål."] },
});
const newestMeeting = meeting(5, [["DU", "Sistamötet gäller bussarna."], ["MÖTET", "Sistamötet vill ha fler turer."]]);
const laterMeeting = meeting(6, [["DU", "Nyamötet gäller biblioteket."]]);

const minutesOf = (summary) => ({ summary, key_decisions: [`${summary} Beslut.`], action_items: [], template_used: "general" });

const world = new World();
let program;
let cloud;
let seeded; // by filename
let offline = false;

const page = (body, ...args) => pageOf(program)(body, ...args);
// What journeyStep gives the home view's moves, for a program without a sound server.
const user = {
  get program() {
    return program;
  },
  page: (body, ...args) => page(body, ...args),
  press: (label, scope = "body") =>
    page(`const b = [...document.querySelector(arguments[0]).querySelectorAll("button, [role=menuitem]")].find((e) =>
      e.textContent.trim() === arguments[1] || e.getAttribute("aria-label") === arguments[1]);
      if (!b) throw new Error("no button " + arguments[1]); b.click();`, scope, label),
  openView: (label) => press(program, "#app-sidebar button", label),
};
const idOf = (m) => seeded[m.filename].id;
const summaryIn = (row) => (row?.analysis_json ? JSON.parse(row.analysis_json).summary : null);
const requestsTo = async (path) => (await cloud.requests()).filter((r) => r.path === path);
// Calls `act` and waits until it has made one more request to the path.
async function oneMoreRequest(path, act) {
  const before = (await requestsTo(path)).length;
  await act();
  await waitFor(async () => (await requestsTo(path)).length > before, `a request to ${path}`);
}

before(async () => {
  await world.start();
  cloud = await world.fakeCloud(CLOUD_API);
  await cloud.reset();
  program = await world.launch();
  await waitFor(async () => await page("return !!document.querySelector('[data-testid=record-button]');"), "the record button", 60000);
  offline = !(await page("return navigator.onLine;"));
  await signIn(program);
  await page(`window.__voktE2e.settings.getState().setRecordingMode("cloud");`);
  const list = await seedLibrary(program, [failedJobMeeting, namingMeeting, minutesMeeting, otherMeeting, newestMeeting]);
  seeded = Object.fromEntries(list.map((m) => [m.filename, m]));
});

after(() => endSuite(program, world));

function skipOffline(t) {
  if (!offline) return false;
  skipTest(t, "the web view reports no connection (no default route): these actions need the service");
  return true;
}

test("names found for A after B was opened go to A's row; B's screen and row stay its own", async (t) => {
  if (skipOffline(t)) return;
  const a = idOf(namingMeeting);
  const b = idOf(otherMeeting);
  await cloud.script({ method: "POST", path: IDENTIFY }, { hang: true });
  await openRecording(user, a);
  await oneMoreRequest(IDENTIFY, () => transcriptAction(user, "Namnge talare igen"));
  await openRecording(user, b);
  await waitForMinutes(user, "Kajen byggs om.");
  await cloud.release({ path: IDENTIFY }, { status: 200, body: { speaker_map: { "MÖTET": "Eva Lind" }, speaker_groups: {} } });

  await waitFor(() => storedRow(world, a)?.speaker_map?.includes("Eva Lind"), "A's names in its row");
  assert.deepEqual(await speakerLabels(user), ["Mötet:", "Du:"], "B's labels");
  assert.ok(!(await page("return document.body.innerText;")).includes("Eva Lind"), "no name of A on B's screen");
  assert.equal(storedRow(world, b).speaker_map ?? null, null, "B's row got no names");
  await openRecording(user, a);
  await waitFor(async () => (await speakerLabels(user)).includes("Eva Lind:"), "A's name on A's screen");
});

test("B shows its own minutes while A's are made; A's answer goes to A's row only", async (t) => {
  if (skipOffline(t)) return;
  const a = idOf(minutesMeeting);
  const b = idOf(otherMeeting);
  await cloud.script({ method: "POST", path: ANALYZE }, { hang: true });
  await openRecording(user, a);
  await oneMoreRequest(ANALYZE, () => pressInMinutes(user, "Skapa protokoll"));
  await waitForMinutes(user, "Uppdaterar analys...");
  await openRecording(user, b);
  await waitForMinutes(user, "Kajen byggs om.");
  assert.ok(!(await minutesText(user)).includes("Uppdaterar analys"), "B's pane is not busy with A's minutes");
  await cloud.release({ path: ANALYZE }, { status: 200, body: minutesOf("Skolan får fler lärare.") });

  await waitFor(() => summaryIn(storedRow(world, a)) === "Skolan får fler lärare.", "A's minutes in its row");
  assert.equal(summaryIn(storedRow(world, b)), "Kajen byggs om.", "B's row keeps its minutes");
  const shown = await minutesText(user);
  assert.ok(shown.includes("Kajen byggs om.") && !shown.includes("Skolan"), `B's pane: ${shown}`);
  await openRecording(user, a);
  await waitForMinutes(user, "Skolan får fler lärare.");
});

test("the newest meeting is not deleted while its minutes are made; a meeting saved meanwhile gets none of them", async (t) => {
  if (skipOffline(t)) return;
  const a = idOf(newestMeeting);
  await cloud.script({ method: "POST", path: ANALYZE }, { hang: true });
  await openRecording(user, a);
  await oneMoreRequest(ANALYZE, () => pressInMinutes(user, "Skapa protokoll"));
  await openView(program, "Inspelningar", "Inspelningar som ligger på den här datorn");
  const outcome = await pressDelete(program, a);
  assert.equal(outcome, "refused", "the delete waits for the minutes");
  await waitForToast(program, "Vänta tills mötet är klart.");

  const [later] = await seedLibrary(program, [laterMeeting]);
  assert.notEqual(later.id, a);
  await openRecording(user, later.id);
  await waitForText(program, "Nyamötet gäller biblioteket.");
  await cloud.release({ path: ANALYZE }, { status: 200, body: minutesOf("Bussarna går oftare.") });

  await waitFor(() => summaryIn(storedRow(world, a)) === "Bussarna går oftare.", "A's minutes in A's row");
  assert.equal(storedRow(world, later.id).analysis_json ?? null, null, "the later meeting got no minutes");
  assert.ok(storedIds(world).includes(a) && storedIds(world).includes(later.id));
  const shown = await minutesText(user);
  assert.ok(!shown.includes("Bussarna"), `the later meeting's pane: ${shown}`);
  assert.ok(!(await page("return document.body.innerText;")).includes("Sistamötet"), "nothing of A on the screen");
});

test("a followed job that failed says why, is not followed again, and its row is the meeting's own again", async (t) => {
  if (skipOffline(t)) return;
  const a = idOf(failedJobMeeting);
  const b = idOf(otherMeeting);
  const job = "job-trasig-1";
  const jobPath = `/api/v1/jobs/${job}`;
  await page(`await window.__vokt.invoke("update_recording_status", { id: arguments[0], status: "uploaded", cloudJobId: arguments[1] });`,
    a, job);
  await cloud.script({ method: "GET", path: jobPath, times: "always" },
    { status: 200, body: { id: job, status: "FAILED", error_message: "Ljudfilen gick inte att läsa." } });
  await openRecording(user, a);
  await waitForMinutes(user, "Transkribering misslyckades: Ljudfilen gick inte att läsa.");
  await waitFor(() => storedRow(world, a)?.sync_status === "local", "A's row to leave \"uploaded\"");
  assert.equal(storedRow(world, a).cloud_job_id, null);
  const polls = (await requestsTo(jobPath)).length;

  await openRecording(user, b);
  await waitForMinutes(user, "Kajen byggs om.");
  await openRecording(user, a);
  await waitForText(program, "Jobbmötet har en punkt.");
  // A following would ask at once on opening; the view offers new minutes instead.
  await waitFor(async () => (await minutesText(user)).includes("Skapa protokoll"), "A's minutes pane");
  assert.equal((await requestsTo(jobPath)).length, polls, "the failed job is not asked for again");
  const other = storedRow(world, b);
  assert.deepEqual([other.sync_status, other.cloud_job_id, summaryIn(other)], ["local", null, "Kajen byggs om."]);
});
