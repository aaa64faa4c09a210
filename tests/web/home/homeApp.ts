// The home view in chromium with the fake native side: a small library, the steps that bring the
// view into each of its states, and screenshots kept as artefacts in build/web-screenshots/.
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { expect } from "vitest";
import { emitNative } from "../fake-native/index.ts";
import { startRecordingApp, type RecordingApp, type RecordingOptions } from "../browser/recordingApp.ts";
import { libraryRow } from "../browser/libraryRows.ts";

const folder = fileURLToPath(new URL("../../../build/web-screenshots/", import.meta.url));
mkdirSync(folder, { recursive: true });

export { libraryRow };

export const segment = (id: number, recordingId: number, start: number, text: string, speaker = "DU") => ({
  id,
  recording_id: recordingId,
  start_time: start,
  end_time: start + 1,
  text,
  speaker,
});

// A recording made today, twelve and a half minutes long.
export const todayRow = (id: number, over: Record<string, unknown> = {}) =>
  libraryRow(id, {
    created_at: new Date().toISOString(),
    duration_sec: 754.6,
    ...over,
  });

export const minutesJson = JSON.stringify({
  summary: "Vi gick igenom budgeten.",
  decisions: ["Budgeten godkänns", "Nästa möte i mars"],
  actions: ["Eva skickar protokollet"],
});

export async function startHome(options: RecordingOptions = {}): Promise<RecordingApp> {
  const app = await startRecordingApp(options);
  await app.page.locator("#transcript-panel").waitFor();
  return app;
}

// Opens a library row in the home view, as a click on the row does.
export async function openRow(page: Page, id: number): Promise<void> {
  await page.getByRole("button", { name: "Inspelningar" }).click();
  await page.locator(`tr[data-recording-id="${id}"]`).locator("td").nth(1).click();
  await page.locator('[aria-current="page"]', { hasText: "Hem" }).waitFor();
  await page.locator("#transcript-panel").waitFor();
}

export const chunk = (text: string, source: string, start: number, generation = 1) => ({
  text,
  source,
  start,
  end: start + 1,
  generation,
});

export async function sayLive(page: Page, text: string, source: string, start: number): Promise<void> {
  await page.waitForFunction(() => window.__voktFake.listenerCount("transcription-chunk") > 0);
  await emitNative(page, "transcription-chunk", chunk(text, source, start));
}

// The texts of the shown turns (label and text) or paragraphs.
export function shownTurns(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    [...document.querySelectorAll("[data-testid=transcript-turn], [data-testid=transcript-paragraph]")].map((p) =>
      (p.textContent ?? "").replace(/\s+/g, " ").trim(),
    ),
  );
}

export const minutesPane = (page: Page) => page.getByTestId("protocol-panel");

export async function shot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  const image = await page.screenshot({ path: `${folder}home-${name}.png` });
  expect(image.length).toBeGreaterThan(1000);
}
