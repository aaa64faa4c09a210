// The home view as a user works on a saved meeting in the real window: open a meeting from the
// library, the speaker labels, the rename editor and merging, the minutes, the copy button, the
// transcript's actions menu, and the system clipboard read back on the test display.
// `journey` is what journeyStep answers (its program, page, press and openView).

import { By, Key } from "selenium-webdriver";
import { waitFor } from "./harness.mjs";

const driver = (journey) => journey.program.driver;

// Opens a library row in the home view, as a click on the row does. The library reads its rows
// when it is opened: one open already is left for "Hem" first, so rows saved since are there.
export async function openRecording(journey, id) {
  if (await journey.page(`return document.querySelector('#app-sidebar [aria-current="page"]')?.textContent.includes("Inspelningar");`)) {
    await journey.openView("Hem");
    await waitFor(() => journey.page(`return document.getElementById("transcript-panel") !== null;`), "the home view");
  }
  await journey.openView("Inspelningar");
  const cell = await waitFor(async () => (await driver(journey).findElements(
    By.css(`tr[data-recording-id="${id}"] td:nth-child(2)`)))[0], `the library row ${id}`);
  await cell.click();
  await waitFor(() => journey.page(`const current = document.querySelector('#app-sidebar [aria-current="page"]');
    return current?.textContent.includes("Hem") && document.getElementById("transcript-panel") !== null;`),
  "the home view");
}

// The shown turns (label and text) or paragraphs, each with its spaces made single.
export const shownTurns = (journey) =>
  journey.page(`return [...document.querySelectorAll("[data-testid=transcript-turn], [data-testid=transcript-paragraph]")]
    .map((p) => p.textContent.replace(/\\s+/g, " ").trim());`);

export const speakerLabels = (journey) =>
  journey.page(`return [...document.querySelectorAll('[title="Namnge talaren"]')].map((e) => e.textContent.trim());`);

export const waitForLabels = (journey, expected) =>
  waitFor(async () => JSON.stringify(await speakerLabels(journey)) === JSON.stringify(expected),
    `the labels ${expected.join(" ")}`).catch(async (error) => {
    console.log("# labels:", JSON.stringify(await speakerLabels(journey)));
    throw error;
  });

async function openEditor(journey, index) {
  const labels = await driver(journey).findElements(By.css('[title="Namnge talaren"]'));
  if (!labels[index]) throw new Error(`no speaker label ${index}`);
  await labels[index].click();
  return waitFor(async () => (await driver(journey).findElements(
    By.css('[role="dialog"][aria-label="Namnge talaren"]')))[0], "the rename editor");
}

// Names the speaker of the index-th label: the editor's field, typed into, and Enter.
export async function renameSpeaker(journey, index, name) {
  const editor = await openEditor(journey, index);
  const field = await editor.findElement(By.css("input"));
  await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  await field.sendKeys(name, Key.ENTER);
  await waitFor(async () => (await driver(journey).findElements(By.css('[role="dialog"][aria-label="Namnge talaren"]')))
    .length === 0, "the rename editor to close");
}

// Merges the speaker of the index-th label into the one shown as `into`.
export async function mergeSpeaker(journey, index, into, screenshot) {
  const editor = await openEditor(journey, index);
  const choice = await waitFor(async () => {
    for (const button of await editor.findElements(By.css("button[title]"))) {
      if ((await button.getAttribute("title")).endsWith(`-turer blir "${into}"`)) return button;
    }
    return null;
  }, `the merge choice "${into}"`);
  await screenshot?.();
  await choice.click();
}

export const minutesText = (journey) =>
  journey.page(`return document.querySelector("[data-testid=protocol-panel]")?.innerText ?? "";`);

export const waitForMinutes = (journey, text, timeoutMs = 60000) =>
  waitFor(async () => (await minutesText(journey)).includes(text), `"${text}" in the minutes`, timeoutMs);

// Presses a button of the minutes pane by its text or accessible name.
export const pressInMinutes = (journey, label) => journey.press(label, "[data-testid=protocol-panel]");

// Picks an entry of "Fler åtgärder" (a menu that opens on a real pointer press) whose text
// starts with `label`; answers the entry's whole text.
export async function transcriptAction(journey, label) {
  await driver(journey).findElement(By.css('button[aria-label="Fler åtgärder"]')).click();
  const item = await waitFor(async () => {
    for (const entry of await driver(journey).findElements(By.css('[role="menuitem"]'))) {
      if ((await entry.getText()).startsWith(label)) return entry;
    }
    return null;
  }, `the action "${label}"`);
  const text = await item.getText();
  await item.click();
  return text;
}

// What the system clipboard holds, read on the test display.
export const clipboardText = (world) => world.run("xclip", "-o", "-selection", "clipboard");
