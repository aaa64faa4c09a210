// Export in the real window: a meeting of a seeded library goes out as PDF through the native
// save dialog to the place chosen there; the renderer is fetched when the dialog opens and once
// for two exports; a cancelled dialog writes nothing.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { World, artefactDir, endSuite, pageValue, waitFor } from "./harness.mjs";
import { silentWav } from "./wav.mjs";
import { runTool } from "./bounded.mjs";

const CLOUD_API = 47607;

const world = new World();
let program;
let outDir;
let meetingId;

const page = (body, ...args) => pageValue(program.driver, body, ...args);

const segments = [
  { start_time: 0, end_time: 2.5, text: "Hej alla. Vi börjar med budgeten för året.", speaker: "DU" },
  { start_time: 2.5, end_time: 6, text: "Säljarna i Göteborg når målet före årsskiftet.", speaker: "MÖTET" },
  { start_time: 6, end_time: 9, text: "Då flyttar vi översynen till nästa kvartal.", speaker: "DU" },
];

const renderedFetches = () => world.served().filter((p) => /render-?pdf/i.test(path.basename(p)));
const toastTexts = () => page(`return [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent);`);

// `beforePress` runs once PDF is chosen, before "Exportera" is pressed.
async function exportAsPdf(beforePress = async () => {}) {
  await page("await window.__voktE2e.openExport(arguments[0]);", [meetingId]);
  const dialog = await waitFor(async () => (await program.driver.findElements(By.css('[role="dialog"]')))[0],
    "the export dialog");
  // WebKit's driver may measure the dialog while it still settles into place after opening, so
  // its click can miss the choice: it is pressed until the choice is made.
  const pdf = dialog.findElement(By.xpath('.//label[contains(., "PDF (.pdf)")]'));
  await waitFor(async () => {
    await pdf.click();
    return page(`return document.getElementById("export-Format-pdf").checked;`);
  }, "the PDF choice");
  await beforePress();
  await dialog.findElement(By.xpath('.//button[normalize-space(.)="Exportera"]')).click();
}

const dialogOpen = async () => (await program.driver.findElements(By.css('[role="dialog"]'))).length > 0;

before(async () => {
  await world.start();
  await world.fakeCloud(CLOUD_API);
  outDir = path.join(world.dir, "exports");
  fs.mkdirSync(outDir);
  program = await world.launch();

  const folder = await page(`return await window.__vokt.invoke("get_recordings_dir");`);
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, "session_1712.wav");
  fs.writeFileSync(file, silentWav(16000));
  const saved = await page(`return await window.__vokt.invoke("save_recording_to_db", {
      recording: { filename: "session_1712.wav", file_path: arguments[0], duration_sec: 9, created_at: "2026-12-14T09:30:00Z",
        sync_status: "local", processing_state: null },
      segments: arguments[1] });`, file, segments);
  meetingId = saved.id;
  await page(`await window.__vokt.invoke("save_analysis_to_db", { id: arguments[0], template: "general",
      analysis: JSON.stringify({ summary: "Budgeten håller.", decisions: ["Översynen flyttas."], actions: ["Åsa skriver protokollet."] }) });`,
  meetingId);
});

after(() => endSuite(program, world));

test("a meeting goes out as PDF to the place chosen in the save dialog", async () => {
  assert.deepEqual(renderedFetches(), [], "the renderer is not part of the start");
  // The dialog has the chosen format's renderer fetched while the user still makes choices.
  await exportAsPdf(() => waitFor(() => renderedFetches().length === 1, "the PDF renderer, fetched while the dialog is open", 60000));
  const save = await world.dialog(1);
  assert.equal(save.kind, "save");
  // The suggested name: date and time of the meeting (in the program's time zone, UTC here) and
  // the transcript's first sentence.
  assert.equal(save.name, "2026-12-14 0930 – Hej alla.pdf");
  assert.equal(save.filter, "PDF-dokument");
  const target = path.join(outDir, "budget möte.pdf");
  world.answer(1, { save: target, press: "Spara" });

  await waitFor(async () => (await toastTexts()).some((t) => t.includes("Exporterat.")), "the success toast", 60000);
  assert.equal(await dialogOpen(), false, "the export dialog closed");
  const bytes = fs.readFileSync(target);
  assert.equal(bytes.subarray(0, 5).toString("latin1"), "%PDF-");
  fs.mkdirSync(artefactDir, { recursive: true });
  fs.copyFileSync(target, path.join(artefactDir, "export-from-window.pdf"));
  const text = runTool("pdftotext", ["-layout", target, "-"], { encoding: "utf8" });
  for (const line of ["Vi börjar med budgeten för året.", "Säljarna i Göteborg når målet före årsskiftet.", "Budgeten håller."]) {
    assert.ok(text.includes(line), `"${line}" in the PDF:\n${text}`);
  }
  assert.ok(text.indexOf("budgeten för året") < text.indexOf("Göteborg"), "the lines in their order");
  assert.deepEqual(fs.readdirSync(outDir), ["budget möte.pdf"], "nothing else beside it");
});

test("a second export reuses the renderer fetched for the first", async () => {
  const fetchedBefore = renderedFetches();
  assert.equal(fetchedBefore.length, 1, `fetched: ${fetchedBefore.join(", ")}`);
  await exportAsPdf();
  assert.equal((await world.dialog(2)).kind, "save");
  world.answer(2, { save: path.join(outDir, "andra.pdf"), press: "Spara" });
  await waitFor(() => fs.existsSync(path.join(outDir, "andra.pdf")), "the second file", 60000);
  await waitFor(async () => !(await dialogOpen()), "the export dialog to close", 60000);
  assert.deepEqual(renderedFetches(), fetchedBefore, "no second fetch of the renderer");
  const workers = world.served().filter((p) => /render-?worker/i.test(path.basename(p)));
  assert.equal(workers.length, 1, `one render worker for both exports: ${workers.join(", ")}`);
});

test("cancelling the save dialog writes nothing and keeps the export dialog open", async () => {
  const filesBefore = fs.readdirSync(outDir).sort();
  const toastsBefore = (await toastTexts()).length;
  await exportAsPdf();
  assert.equal((await world.dialog(3)).kind, "save");
  world.answer(3, { press: "Avbryt" });
  // The export runs to its end: the dialog's button is usable again.
  await waitFor(async () => {
    const buttons = await program.driver.findElements(By.xpath('//div[@role="dialog"]//button[normalize-space(.)="Exportera"]'));
    return buttons.length === 1 && (await buttons[0].isEnabled());
  }, "the export to end", 60000);
  assert.equal(await dialogOpen(), true);
  assert.deepEqual(fs.readdirSync(outDir).sort(), filesBefore, "no file written, none half-written");
  assert.ok((await toastTexts()).length <= toastsBefore, "no success or failure toast");
});
