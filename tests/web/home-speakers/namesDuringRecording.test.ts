// Names given while a recording runs live in the app store until the recording is saved:
// leaving "Hem" and coming back keeps them, and the saved recording gets them.
import { afterEach, expect, it } from "vitest";
import { emitNative, waitForNativeCall } from "../fake-native/index.ts";
import { libraryRow } from "../browser/libraryRows.ts";
import {
  startRecording,
  stopRecording,
  type RecordingApp,
} from "../browser/recordingApp.ts";
import {
  editorField,
  labelTexts,
  labels,
  startNamingApp,
} from "./namingApp.ts";

let app: RecordingApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const chunk = (text: string, source: string, start: number) => ({
  text,
  source,
  start,
  end: start + 1,
  generation: 1,
});

it("keeps the participants and names typed during a recording across visits, and saves them with it", async () => {
  app = await startNamingApp();
  const { page } = app;
  await startRecording(page);
  await page.waitForFunction(
    () => window.__voktFake.listenerCount("transcription-chunk") > 0,
  );
  await emitNative(page, "transcription-chunk", chunk("hej alla", "DU", 1));
  await emitNative(page, "transcription-chunk", chunk("välkomna", "MÖTET", 4));
  await expect.poll(() => labelTexts(page)).toEqual(["Du:", "Mötet:"]);

  const participants = page.getByLabel("Vilka är med?");
  await participants.fill("Eva");
  await participants.press("Enter");
  await labels(page).first().click();
  await editorField(page).fill("Anna");
  await editorField(page).press("Enter");
  await expect.poll(() => labelTexts(page)).toEqual(["Anna:", "Mötet:"]);

  await page.getByRole("button", { name: "Inspelningar" }).click();
  await page.getByRole("heading", { name: "Inspelningar" }).waitFor();
  await page.getByRole("button", { name: "Hem" }).click();
  await expect.poll(() => labelTexts(page)).toEqual(["Anna:", "Mötet:"]);
  const chips = page.getByTestId("participants-row");
  await chips.getByText("Eva", { exact: true }).waitFor();
  await participants.fill("Bo");
  await participants.press("Enter");
  await chips.getByText("Bo", { exact: true }).waitFor();
  expect(await chips.getByText("Eva", { exact: true }).count()).toBe(1);

  await stopRecording(page);
  await emitNative(
    page,
    "history-updated",
    libraryRow(9, { file_path: "/r/session_9.wav" }),
  );
  const saved = await waitForNativeCall(page, "save_speaker_map_to_db");
  expect(saved.args.id).toBe(9);
  expect(JSON.parse(String(saved.args.speakerMap))).toEqual({
    map: { DU: "Anna" },
    participants: ["Eva", "Bo"],
    auto: [],
  });
});
