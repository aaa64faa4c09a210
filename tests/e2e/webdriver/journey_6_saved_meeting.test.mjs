// The journey, step 6: work on a saved meeting in the home view. A speaker is renamed, two
// speakers are merged, new minutes are made, the transcript is copied (the system clipboard then
// holds exactly the shown lines), an older meeting is opened from the library and the first one
// again. Nothing of one meeting shows in the other, and the library row keeps what was done.

import { test } from "node:test";
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { skipTest, waitFor } from "./harness.mjs";
import { journeyStep } from "./journey.mjs";
import { harbourMeeting, seedLibrary, waitForToast } from "./journeyLibrary.mjs";
import {
  clipboardText,
  mergeSpeaker,
  minutesText,
  openRecording,
  pressInMinutes,
  renameSpeaker,
  shownTurns,
  speakerLabels,
  waitForLabels,
  waitForMinutes,
} from "./homeMoves.mjs";

// A meeting separated in the cloud: two meeting voices and the user, no names, no minutes yet.
const schoolMeeting = {
  filename: "session_1765893600000000.wav",
  createdAt: "2026-12-16T14:00:00Z",
  seconds: 12,
  segments: [],
  cloudSegments: [
    { start_time: 0, end_time: 3, text: "Välkomna till projektmötet om skolan.", speaker: "MÖTET 1" },
    { start_time: 3, end_time: 6, text: "Jag har ritningarna med mig.", speaker: "MÖTET 2" },
    { start_time: 6, end_time: 9, text: "Bra, då går vi igenom dem.", speaker: "DU" },
    { start_time: 9, end_time: 12, text: "Ritningarna visar tre våningar.", speaker: "MÖTET 2" },
  ],
};
const schoolMinutes = {
  summary: "Skolan får tre våningar.",
  key_decisions: ["Ritningarna godkänns."],
  action_items: ["Eva Lind beställer ett anbud."],
  template_used: "general",
};

const journey = journeyStep(6);
const { world, page } = journey;
const schoolLines = schoolMeeting.cloudSegments.map((s) => s.text);
const harbourLines = harbourMeeting.segments.map((s) => s.text);

async function seed() {
  const [harbour, school] = await seedLibrary(journey.program, [harbourMeeting, schoolMeeting]);
  await page(`await window.__vokt.invoke("save_cloud_segments_to_db", { id: arguments[0], cloudSegments: arguments[1] });
    await window.__vokt.invoke("save_cloud_transcript_to_db", { id: arguments[0], transcript: arguments[2] });`,
  school.id, JSON.stringify(schoolMeeting.cloudSegments), schoolLines.join(" "));
  return { harbour, school };
}

const storedRow = async (id) => (await journey.rows()).find((r) => r.id === id);

function assertNothingOf(shown, lines, where) {
  for (const line of lines) assert.ok(!shown.includes(line), `"${line}" in ${where}:\n${shown}`);
}

test("rename, merge, new minutes, copy, and another meeting in between: each meeting keeps its own", async (t) => {
  if (!(await page("return navigator.onLine;"))) {
    skipTest(t, "the web view reports no connection (no default route): minutes need the service");
    return;
  }
  await page(`window.__voktE2e.auth.getState().setSession("fake-session-token",
    { id: "user-1", email: "anna@example.se" }, 4102444800);`);
  await journey.cloud.script({ method: "POST", path: "/api/v1/analyze", times: "always" },
    { status: 200, body: schoolMinutes });
  const { harbour, school } = await seed();

  await openRecording(journey, school.id);
  await waitForLabels(journey, ["Mötet 1:", "Mötet 2:", "Du:", "Mötet 2:"]);
  await journey.shot("home-opened");
  // The account menu, open and closed again.
  const account = await journey.program.driver.findElement(By.css('button[aria-label="anna@example.se"]'));
  await account.click();
  await waitFor(() => page(`return !!document.querySelector('[role="menu"]');`), "the account menu");
  await journey.shot("account-menu");
  await account.click();
  await waitFor(() => page(`return !document.querySelector('[role="menu"]');`), "the account menu to close");

  // Rename: the first meeting voice is Eva Lind.
  await renameSpeaker(journey, 0, "Eva Lind");
  await waitForLabels(journey, ["Eva Lind:", "Mötet 2:", "Du:", "Mötet 2:"]);
  await waitFor(async () => JSON.parse((await storedRow(school.id)).speaker_map ?? "{}").map?.["MÖTET 1"] === "Eva Lind",
    "the name in the library row");

  // Merge: the second voice was Eva Lind too.
  await mergeSpeaker(journey, 1, "Eva Lind", () => journey.shot("rename-editor-merge"));
  await waitForToast(journey.program, "Slog ihop");
  await waitForLabels(journey, ["Eva Lind:", "Du:", "Eva Lind:"]);
  const merged = await waitFor(async () => {
    const row = await storedRow(school.id);
    const speakers = JSON.parse(row.cloud_segments).map((s) => s.speaker);
    return speakers.includes("MÖTET 2") ? null : speakers;
  }, "the merged speakers in the library row");
  assert.deepEqual(merged, ["MÖTET 1", "MÖTET 1", "DU", "MÖTET 1"]);
  await journey.shot("home-merged");

  // New minutes of the shown transcript.
  await pressInMinutes(journey, "Skapa protokoll");
  await waitForMinutes(journey, schoolMinutes.summary);
  assert.ok((await minutesText(journey)).includes("Ritningarna godkänns."));
  const [analyze] = (await journey.cloud.requests()).filter((r) => r.path === "/api/v1/analyze");
  for (const line of schoolLines) assert.ok(analyze.bodyText.includes(line), `"/analyze" lacks: ${line}`);
  assertNothingOf(analyze.bodyText, harbourLines, '"/analyze"');
  await waitFor(async () => (await storedRow(school.id)).analysis_json?.includes(schoolMinutes.summary),
    "the minutes in the library row");
  await journey.shot("home-minutes");

  // Copy: the clipboard holds the shown turns, one paragraph each.
  const shown = await shownTurns(journey);
  await journey.program.driver.findElement(By.css('button[aria-label="Kopiera transkription"]')).click();
  const copied = await waitFor(() => {
    try {
      const text = clipboardText(world);
      return text.includes(schoolLines[0]) ? text : null;
    } catch {
      return null;
    }
  }, "the transcript on the clipboard");
  assert.equal(copied, shown.join("\n\n"));
  assertNothingOf(copied, harbourLines, "the clipboard");
  await journey.shot("home-copied");

  // The older meeting: its own lines and minutes, nothing of the school meeting.
  await openRecording(journey, harbour.id);
  await waitFor(async () => (await shownTurns(journey)).join("\n").includes(harbourLines[0]), "the older meeting");
  await waitForMinutes(journey, harbourMeeting.analysis.summary);
  const older = (await shownTurns(journey)).join("\n") + (await minutesText(journey));
  assertNothingOf(older, [...schoolLines, "Eva Lind", schoolMinutes.summary], "the older meeting");
  assert.deepEqual(await speakerLabels(journey), ["Mötet:", "Du:"]);
  await journey.shot("home-older");

  // Back: the school meeting as it was left.
  await openRecording(journey, school.id);
  await waitForLabels(journey, ["Eva Lind:", "Du:", "Eva Lind:"]);
  await waitForMinutes(journey, schoolMinutes.summary);
  const again = (await shownTurns(journey)).join("\n") + (await minutesText(journey));
  for (const line of schoolLines) assert.ok(again.includes(line), `"${line}" again`);
  assertNothingOf(again, [...harbourLines, harbourMeeting.analysis.summary], "the school meeting");
  const harbourRow = await storedRow(harbour.id);
  assert.equal(harbourRow.speaker_map ?? null, null, "the older meeting got no names");
  assert.equal(JSON.parse(harbourRow.analysis_json).summary, harbourMeeting.analysis.summary);
  await journey.shot("home-back");
});
