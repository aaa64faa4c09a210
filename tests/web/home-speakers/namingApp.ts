// The home view with a small library for the naming tests: a cloud recording with separated
// speakers (Mötet 3 is Eva), and a local one; helpers to open a row and to read the labels.
import type { Page } from "playwright-core";
import { nativeLibrary } from "../fake-native/index.ts";
import { libraryRow } from "../browser/libraryRows.ts";
import {
  startRecordingApp,
  type RecordingApp,
  type RecordingOptions,
} from "../browser/recordingApp.ts";

export const cloudTurns = [
  { start_time: 0, end_time: 2, text: "Välkomna allihop", speaker: "MÖTET 1" },
  { start_time: 3, end_time: 5, text: "Eva här, hej", speaker: "MÖTET 3" },
  { start_time: 6, end_time: 8, text: "Tack Eva", speaker: "mic" },
  {
    start_time: 9,
    end_time: 11,
    text: "Jag tar protokollet",
    speaker: "MÖTET 3",
  },
];

// A: cloud turns only, Eva named; B: local segments only, nobody named.
export const library = () => ({
  recordings: [
    libraryRow(2, {
      has_segments: false,
      cloud_transcript: cloudTurns.map((t) => t.text).join(" "),
      cloud_segments: JSON.stringify(cloudTurns),
      speaker_map: JSON.stringify({
        map: { "MÖTET 3": "Eva" },
        participants: ["Eva"],
        auto: [],
      }),
    }),
    libraryRow(1),
  ],
  segments: {
    1: [
      {
        id: 11,
        recording_id: 1,
        start_time: 0,
        end_time: 2,
        text: "Hej och välkomna",
        speaker: "mic",
      },
      {
        id: 12,
        recording_id: 1,
        start_time: 5,
        end_time: 7,
        text: "Tack, kul att vara här",
        speaker: "sys",
      },
    ],
  },
});

export function startNamingApp(
  options: RecordingOptions = {},
): Promise<RecordingApp> {
  return startRecordingApp({ signedIn: true, library: library(), ...options });
}

export async function openRow(page: Page, id: number): Promise<void> {
  await page.getByRole("button", { name: "Inspelningar" }).click();
  await page
    .locator(`tr[data-recording-id="${id}"]`)
    .locator("td")
    .nth(1)
    .click();
  await page.locator('[aria-current="page"]', { hasText: "Hem" }).waitFor();
  await page.getByTestId("transcript-turn").first().waitFor();
}

export const labels = (page: Page) =>
  page.getByTitle("Namnge talaren", { exact: true });

export const labelTexts = (page: Page) => labels(page).allTextContents();

export const editorField = (page: Page) =>
  page.getByRole("dialog", { name: "Namnge talaren" }).locator("input");

export async function storedRow(
  page: Page,
  id: number,
): Promise<Record<string, unknown> | undefined> {
  return (await nativeLibrary(page))?.recordings.find((r) => r.id === id);
}

export async function storedMap(page: Page, id: number): Promise<unknown> {
  const text = (await storedRow(page, id))?.speaker_map;
  return typeof text === "string" ? JSON.parse(text) : null;
}

export async function nameAgain(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Fler åtgärder" }).click();
  await page.getByRole("menuitem", { name: "Namnge talare igen" }).click();
}
