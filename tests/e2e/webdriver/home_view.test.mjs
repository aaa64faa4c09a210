// The home view in the real window: a meeting recorded with the stand-in recogniser, stopped, a
// speaker renamed, minutes made and the meeting exported as PDF from the view; after a restart
// the meeting opened from the library still shows the name and the minutes, and the PDF's text
// holds them. Screenshots of the view while recording, saved with minutes, and with each pane
// collapsed.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { artefactDir, saveScreenshot, skipTest, waitFor } from "./harness.mjs";
import { journeyStep, liveSpeakers } from "./journey.mjs";
import { waitForToast } from "./journeyLibrary.mjs";
import {
  minutesText,
  openRecording,
  pressInMinutes,
  renameSpeaker,
  shownTurns,
  speakerLabels,
  waitForMinutes,
} from "./homeMoves.mjs";
import { playBoth, speech } from "./sound.mjs";
import { runTool, runToolStatus } from "./bounded.mjs";

const LINE = "Hej och välkomna till mötet";
const MINUTES = {
  summary: "Vi gick igenom budgeten för våren.",
  key_decisions: ["Budgeten godkänns."],
  action_items: ["Anna Berg skickar protokollet."],
  template_used: "general",
};

const journey = journeyStep("home", {
  prepare: async ({ world }) => {
    const script = path.join(world.dir, "recogniser.script");
    fs.writeFileSync(script, `out [00:00:00.000 --> 00:00:02.000]  ${LINE}\n`);
    world.env.FAKE_WHISPER_SCRIPT = script;
  },
});
const { world, page } = journey;
const shot = (name) => saveScreenshot(journey.program.driver, `home-view-${name}.png`);
const flat = (text) => text.replace(/\s+/g, " ");

async function collapsedShots() {
  for (const [pane, name] of [["transkription", "transcript"], ["protokoll", "protocol"]]) {
    await journey.press(`Fäll ihop ${pane}`);
    await waitFor(() => page(`return !!document.querySelector('button[aria-label="Visa ${pane}"]');`), `${pane} collapsed`);
    await shot(`${name}-collapsed`);
    await journey.press(`Visa ${pane}`);
    await waitFor(() => page(`return !!document.querySelector('button[aria-label="Fäll ihop ${pane}"]');`),
      `${pane} shown again`);
  }
}

test("record, rename, minutes and a PDF from the view; after a restart the meeting keeps its name and minutes", async (t) => {
  if (!(await page("return navigator.onLine;"))) {
    skipTest(t, "the web view reports no connection (no default route): minutes need the service");
    return;
  }
  // Recorded on this computer; signed in only for the minutes.
  assert.equal(await page("return window.__voktE2e.settings.getState().recordingMode;"), "local");
  await page(`window.__voktE2e.auth.getState().setSession("fake-session-token",
    { id: "user-1", email: "anna@example.se" }, 4102444800);`);
  await journey.cloud.script({ method: "POST", path: "/api/v1/analyze", times: "always" }, { status: 200, body: MINUTES });
  await shot("ready");

  const meeting = speech(path.join(world.dir, "motet.wav"), "Tack, vi har tre punkter på dagordningen i dag.");
  const you = speech(path.join(world.dir, "du.wav"), "Hej allihopa, nu börjar vi mötet om budgeten.");
  await journey.startRecording();
  await playBoth(page, meeting, you);
  await waitFor(async () => (await liveSpeakers(journey)).length === 2, "live text of both channels", 90000);
  await journey.waitForText(LINE);
  await shot("recording");

  await journey.stopRecording();
  const [row] = await journey.rowCount(1);
  await waitFor(async () => (await speakerLabels(journey)).includes("Du:"), "the saved meeting's labels");
  const youAt = (await speakerLabels(journey)).indexOf("Du:");
  await renameSpeaker(journey, youAt, "Anna Berg");
  await waitFor(async () => (await speakerLabels(journey)).includes("Anna Berg:"), "the new name");
  assert.ok(!(await speakerLabels(journey)).includes("Du:"));

  await pressInMinutes(journey, "Skapa protokoll");
  await waitForMinutes(journey, MINUTES.summary);
  await shot("saved-with-minutes");
  await collapsedShots();

  // The meeting as PDF from the view: the export dialog of the shown meeting, then the save dialog.
  await journey.program.driver.findElement(By.css('button[aria-label="Exportera"]')).click();
  const dialog = await waitFor(async () => (await journey.program.driver.findElements(By.css('[role="dialog"]')))[0],
    "the export dialog");
  await journey.waitForText("Exportera mötet");
  await page(`document.getElementById("export-Format-pdf").click();`);
  await waitFor(() => page(`return document.getElementById("export-Format-pdf").checked;`), "PDF chosen");
  await shot("export-dialog");
  await dialog.findElement(By.xpath('.//button[normalize-space(.)="Exportera"]')).click();
  const save = await world.dialog(1);
  assert.match(save.name, /\.pdf$/);
  const target = path.join(world.dir, "mötet.pdf");
  world.answer(1, { save: target, press: "Spara" });
  await waitForToast(journey.program, "Exporterat.");
  await waitFor(() => fs.existsSync(target), "the PDF");
  fs.copyFileSync(target, path.join(artefactDir, "home-view-meeting.pdf"));

  await journey.restart();
  await openRecording(journey, row.id);
  await waitFor(async () => (await speakerLabels(journey)).includes("Anna Berg:"), "the name after the restart");
  await waitForMinutes(journey, MINUTES.summary);
  assert.ok((await minutesText(journey)).includes(MINUTES.key_decisions[0]));
  assert.ok((await shownTurns(journey)).some((line) => line.includes(LINE)));
  await shot("reopened");

  const text = flat(runTool("pdftotext", ["-enc", "UTF-8", target, "-"], { encoding: "utf8" }));
  for (const part of ["Anna Berg", LINE, MINUTES.summary, MINUTES.key_decisions[0], MINUTES.action_items[0]]) {
    assert.ok(text.includes(part), `"${part}" in the PDF:\n${text}`);
  }
  const check = runToolStatus("qpdf", ["--check", target], { encoding: "utf8" });
  assert.equal(check.status, 0, `qpdf --check:\n${check.stdout}${check.stderr}`);
});
