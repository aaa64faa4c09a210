// Journey, export: two meetings chosen in the library go out through the export dialog and the
// native save dialog, once as a zip of Word files (each opened by an office suite, LibreOffice)
// and once as one combined PDF (checked by qpdf and read back by pdftotext). Each file holds its
// own meeting's lines, in date order where they share a file.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { World, artefactDir, endSuite, saveScreenshot, waitFor } from "./harness.mjs";
import { runTool, runToolStatus } from "./bounded.mjs";
import {
  CLOUD_API,
  budgetMeeting,
  harbourMeeting,
  openView,
  page,
  seedLibrary,
  waitForText,
  waitForToast,
} from "./journeyLibrary.mjs";

const world = new World();
let program;
let outDir;
let dialogs = 0;

const AI_NOTICE = "AI-genererat protokoll från Vokt";
const READ_ZIP_ENTRY = "import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode())";

const lines = (meeting) => meeting.segments.map((s) => s.text);
const flat = (text) => text.replace(/\s+/g, " ");

// Every line of the meeting, in its order, and none of the other meeting's.
function expectMeeting(text, meeting, other, where) {
  const shown = flat(text);
  let from = 0;
  for (const line of [...lines(meeting), meeting.analysis.summary]) {
    const at = shown.indexOf(line, from);
    assert.ok(at >= 0, `"${line}" in ${where}, after the lines before it:\n${text}`);
    from = at + line.length;
  }
  for (const line of lines(other)) assert.ok(!shown.includes(line), `"${line}" of the other meeting in ${where}`);
}

async function exportDialog() {
  return waitFor(async () => (await program.driver.findElements(By.css('[role="dialog"]')))[0], "the export dialog");
}

// Chooses the options in the open export dialog (by their element ids), presses "Exportera" and
// answers the native save dialog with `target`; returns what the save dialog was asked.
async function exportAs(choices, target, screenshot) {
  const run = page(program);
  await run(`for (const id of arguments[0]) {
      const input = document.getElementById(id);
      if (!input) throw new Error("no option " + id);
      input.click();
    }`, choices);
  await waitFor(() => run("return arguments[0].every((id) => document.getElementById(id).checked);", choices),
    `the choices ${choices.join(", ")}`);
  await saveScreenshot(program.driver, screenshot);
  await (await exportDialog()).findElement(By.xpath('.//button[normalize-space(.)="Exportera"]')).click();
  dialogs += 1;
  const save = await world.dialog(dialogs);
  world.answer(dialogs, { save: target, press: "Spara" });
  return save;
}

before(async () => {
  await world.start();
  await world.fakeCloud(CLOUD_API);
  outDir = path.join(world.dir, "exports");
  fs.mkdirSync(outDir);
  program = await world.launch();
  await seedLibrary(program, [budgetMeeting, harbourMeeting]);
  await openView(program, "Inspelningar", "Inspelningar som ligger på den här datorn");
  await waitFor(async () => (await program.driver.findElements(By.css('input[aria-label="Välj för export"]'))).length === 2,
    "both meetings in the library");
  await program.driver.findElement(By.css('input[aria-label="Välj alla"]')).click();
  await waitForText(program, "2 valda");
  await saveScreenshot(program.driver, "journey-9-library-selected.png");
});

after(() => endSuite(program, world));

test("two meetings go out as a zip of Word files, each opened by an office suite with its own lines", async () => {
  await program.driver.findElement(By.xpath('//button[normalize-space(.)="Exportera valda"]')).click();
  await exportDialog();
  await waitForText(program, "Exportera 2 möten");
  const save = await exportAs(["export-Format-docx", "export-Flera möten-zip"], path.join(outDir, "möten.zip"),
    "journey-9-export-dialog-zip.png");
  assert.equal(save.name, "Möten 2026-12-14 – 2026-12-15.zip");
  assert.equal(save.filter, "Zip-arkiv");
  await waitForToast(program, "2 möten exporterade.");
  await saveScreenshot(program.driver, "journey-9-exported.png");
  const zip = path.join(outDir, "möten.zip");
  fs.copyFileSync(zip, path.join(artefactDir, "journey-9-meetings.zip"));

  const unpacked = path.join(world.dir, "unpacked");
  runTool("python3", ["-m", "zipfile", "-e", zip, unpacked]);
  const names = fs.readdirSync(unpacked).sort();
  assert.deepEqual(names, [
    "2026-12-14 0930 – Hej alla.docx",
    "2026-12-15 1400 – Välkomna till mötet om hamnen i Luleå.docx",
  ]);

  // The office suite opens each document and writes out its text.
  const texts = path.join(world.dir, "office-text");
  const office = runToolStatus("soffice", [
    `-env:UserInstallation=file://${path.join(world.dir, "office-profile")}`,
    "--headless", "--norestore", "--convert-to", "txt:Text (encoded):UTF8", "--outdir", texts,
    ...names.map((n) => path.join(unpacked, n)),
  ], { env: world.env, encoding: "utf8", timeout: 180000 });
  assert.equal(office.status, 0, `soffice: ${office.stdout}\n${office.stderr}`);
  const text = (name) => fs.readFileSync(path.join(texts, name.replace(/\.docx$/, ".txt")), "utf8");
  expectMeeting(text(names[0]), budgetMeeting, harbourMeeting, names[0]);
  expectMeeting(text(names[1]), harbourMeeting, budgetMeeting, names[1]);
  for (const name of names) {
    assert.ok(text(name).includes("Möte 1"), `the title in ${name}`);
    // The minutes are marked as made by AI in the document's properties, not in its text.
    const core = runTool("python3", ["-c", READ_ZIP_ENTRY, path.join(unpacked, name), "docProps/core.xml"],
      { encoding: "utf8" });
    assert.ok(core.includes(AI_NOTICE), `the AI marking in the properties of ${name}:\n${core}`);
  }
});

test("the same two meetings go out as one combined PDF, in date order, whole by a PDF checker", async () => {
  await program.driver.findElement(By.xpath('//button[normalize-space(.)="Exportera valda"]')).click();
  await exportDialog();
  const target = path.join(outDir, "samlat.pdf");
  const save = await exportAs(["export-Format-pdf", "export-Flera möten-combined"], target,
    "journey-9-export-dialog-combined-pdf.png");
  assert.equal(save.name, "Möten 2026-12-14 – 2026-12-15.pdf");
  assert.equal(save.filter, "PDF-dokument");
  await waitForToast(program, "2 möten exporterade.");
  await waitFor(() => fs.existsSync(target), "the PDF");
  fs.copyFileSync(target, path.join(artefactDir, "journey-9-combined.pdf"));

  const check = runToolStatus("qpdf", ["--check", target], { encoding: "utf8" });
  assert.equal(check.status, 0, `qpdf --check:\n${check.stdout}${check.stderr}`);
  assert.match(check.stdout, /No syntax or stream encoding errors found/);

  const info = runTool("pdfinfo", [target], { encoding: "utf8" });
  assert.match(info, new RegExp(`Subject: +${AI_NOTICE}`), info);
  assert.match(info, /Keywords: +AI-generated/, info);

  const text = flat(runTool("pdftotext", ["-enc", "UTF-8", target, "-"], { encoding: "utf8" }));
  const budget = text.indexOf("Möte 14 december 2026, 09:30");
  const harbour = text.indexOf("Möte 15 december 2026, 14:00");
  assert.ok(budget >= 0 && harbour > budget, `both titles, the earlier meeting first:\n${text}`);
  expectMeeting(text.slice(budget, harbour), budgetMeeting, harbourMeeting, "the first meeting's part");
  expectMeeting(text.slice(harbour), harbourMeeting, budgetMeeting, "the second meeting's part");
  assert.deepEqual(fs.readdirSync(outDir).sort(), ["möten.zip", "samlat.pdf"], "nothing else written");
});
