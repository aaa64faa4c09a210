// Journey, deleting and thinning out: a meeting deleted from the library loses its row and its
// audio file, and the assistant's server no longer lists or reads it. Then the retention choice
// "Radera ljud äldre än 30 dagar" deletes the audio of the meetings older than that, keeps their
// rows and text, and frees exactly what it says.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { By } from "selenium-webdriver";
import { World, endSuite, saveScreenshot, waitFor } from "./harness.mjs";
import {
  budgetMeeting,
  harbourMeeting,
  openView,
  page,
  seedLibrary,
  signIn,
  signedInCloud,
  switchAssistantOn,
  waitForText,
  waitForToast,
} from "./journeyLibrary.mjs";
import { callTool, withAssistant } from "./mcpClient.mjs";

const DAY_MS = 86400 * 1000;

// Two meetings of last autumn, their audio long enough to free a few megabytes.
const oldMeetings = [
  {
    filename: "session_1760000000000000.wav",
    createdAt: "2026-10-09T08:53:20Z",
    seconds: 40,
    ageDays: 45,
    segments: [{ start_time: 0, end_time: 4, text: "Vi går igenom höstens resplan.", speaker: "DU" }],
  },
  {
    filename: "session_1761000000000000.wav",
    createdAt: "2026-10-20T22:40:00Z",
    seconds: 50,
    ageDays: 60,
    segments: [{ start_time: 0, end_time: 4, text: "Styrelsen godkänner årsredovisningen.", speaker: "MÖTET" }],
  },
];

const world = new World();
let program;
let library; // the seeded meetings, newest last
let server;

const recordings = () => page(program)("return await window.__voktE2e.recordings();");
const storageUsage = () => page(program)(`return await window.__vokt.invoke("get_storage_usage");`);
const listed = () =>
  withAssistant(server, world.env, async (client) => (await callTool(client, "vokt_list_meetings")).meetings.map((m) => String(m.id)));

// The interface's own byte count ("3 MB"), for the text of the toast.
const formatBytes = (n) =>
  n >= 1024 ** 3 ? `${(n / 1024 ** 3).toFixed(1).replace(".", ",")} GB`
    : n >= 1024 ** 2 ? `${Math.round(n / 1024 ** 2)} MB`
      : n >= 1024 ? `${Math.round(n / 1024)} kB` : `${n} B`;

// The program's own question: its text, the safe answer focused; `screenshot` names a picture of
// the window with the question on it; then the answer that goes on.
async function acceptConfirmation(expected, screenshot) {
  const dialog = await waitFor(async () => (await program.driver.findElements(By.css('[role="dialog"]')))[0],
    "the question");
  assert.equal(await dialog.findElement(By.css("p")).getText(), expected);
  const buttons = await dialog.findElements(By.css("button"));
  const labels = await Promise.all(buttons.map((b) => b.getText()));
  assert.equal(labels[0], "Avbryt");
  assert.equal(await page(program)(`return document.activeElement?.textContent;`), "Avbryt", "the safe answer is focused");
  if (screenshot) await saveScreenshot(program.driver, screenshot);
  await buttons[1].click();
  await waitFor(async () => (await program.driver.findElements(By.css('[role="dialog"]'))).length === 0,
    "the question to close");
}

before(async () => {
  await world.start();
  await signedInCloud(world);
  program = await world.launch();
  library = await seedLibrary(program, [...oldMeetings, budgetMeeting, harbourMeeting]);
  for (const meeting of library) {
    const when = new Date(Date.now() - (meeting.ageDays ?? 1) * DAY_MS);
    fs.utimesSync(meeting.file, when, when);
  }

  // The assistant reads the library, as in the step before.
  await signIn(program);
  server = await switchAssistantOn(program);
  assert.equal((await listed()).length, 4);
});

after(() => endSuite(program, world));

test("a deleted meeting loses its row and its audio, and the assistant no longer finds it", async () => {
  const harbour = library.find((m) => m.filename === harbourMeeting.filename);
  await openView(program, "Inspelningar", "Inspelningar som ligger på den här datorn");
  const row = await waitFor(async () => (await program.driver.findElements(
    By.xpath(`//tr[.//td[contains(., "${harbour.filename}")]]`)))[0], "the meeting's row");
  // A row shows its action buttons while the pointer is over it.
  const trash = await row.findElement(By.css('button[title="Radera permanent"]'));
  await program.driver.actions().move({ origin: await row.findElement(By.xpath(`.//td[contains(., "${harbour.filename}")]`)) }).perform();
  await waitFor(async () => (await trash.findElement(By.xpath("..")).getCssValue("opacity")) === "1", "the row's buttons");
  await saveScreenshot(program.driver, "journey-11-library-before-delete.png");
  await trash.click();
  await acceptConfirmation("Är du säker på att du vill radera denna inspelning? Detta tar bort filen permanent.",
    "journey-11-delete-question.png");

  await waitFor(async () => (await program.driver.findElements(
    By.xpath(`//tr[.//td[contains(., "${harbour.filename}")]]`))).length === 0, "the row to go");
  await saveScreenshot(program.driver, "journey-11-library-after-delete.png");
  assert.equal(fs.existsSync(harbour.file), false, "the audio file is gone");
  assert.deepEqual((await recordings()).map((r) => r.id).sort(), library.filter((m) => m !== harbour).map((m) => m.id).sort());

  const ids = await listed();
  assert.equal(ids.length, 3);
  assert.ok(!ids.includes(String(harbour.id)), `the deleted meeting is not listed: ${ids}`);
  const read = await withAssistant(server, world.env, (client) => callTool(client, "vokt_get_transcript", { id: harbour.id }));
  assert.ok(read.error, `reading the deleted meeting is refused: ${JSON.stringify(read)}`);
  const found = await withAssistant(server, world.env, (client) => callTool(client, "vokt_search_meetings", { query: "hamnen" }));
  assert.deepEqual(found.results, []);
});

test('"Radera ljud äldre än 30 dagar" deletes only the old audio, keeps the meetings and frees what it says', async () => {
  const old = library.filter((m) => m.ageDays !== undefined);
  const kept = library.find((m) => m.filename === budgetMeeting.filename);
  const oldBytes = old.reduce((sum, m) => sum + fs.statSync(m.file).size, 0);
  const before = await storageUsage();

  await openView(program, "Inställningar", "Ljudfiler på den här datorn");
  await saveScreenshot(program.driver, "journey-11-retention-before.png");
  await program.driver.findElement(By.xpath('//button[normalize-space(.)="Radera ljud äldre än 30 dagar"]')).click();
  await acceptConfirmation(
    "Med denna gallringspolicy ljudfiler äldre än 30 dagar raderas — nu och automatiskt framöver. Transkript och analyser behålls alltid. Vill du fortsätta?",
    "journey-11-retention-question.png");
  await waitForToast(program, `Frigjorde ${formatBytes(oldBytes)} (2 ljudfiler).`);
  await waitForText(program, "(1 ljudfiler)");
  await saveScreenshot(program.driver, "journey-11-retention-after.png");

  for (const meeting of old) assert.equal(fs.existsSync(meeting.file), false, `${meeting.filename} is deleted`);
  assert.equal(fs.existsSync(kept.file), true, "the recent meeting keeps its audio");
  const after = await storageUsage();
  assert.equal(before.recordings_bytes - after.recordings_bytes, oldBytes, "freed exactly the old files");
  assert.equal(after.file_count, before.file_count - 2);

  const rows = await recordings();
  assert.equal(rows.length, 3, "every meeting stays in the library");
  for (const row of rows) assert.equal(row.audio_deleted, old.some((m) => m.id === row.id), `audio_deleted of ${row.filename}`);
  assert.equal((await listed()).length, 3, "the assistant still reads all three");
  const text = await withAssistant(server, world.env, (client) => callTool(client, "vokt_get_transcript", { id: old[1].id }));
  assert.match(text.text, /Styrelsen godkänner årsredovisningen\./);

  await openView(program, "Inspelningar", "Inspelningar som ligger på den här datorn");
  await waitFor(async () => (await program.driver.findElements(By.xpath('//td[@data-column="cloud"][normalize-space(.)="Kan inte synkas"]'))).length === 2,
    "the thinned meetings marked as without audio");
  await saveScreenshot(program.driver, "journey-11-library-after-retention.png");
});
