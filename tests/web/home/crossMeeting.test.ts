// One meeting's text never shows over another's: a recording opened from the library shows its
// own segments, and a late answer for a meeting no longer shown writes nothing.
import { afterEach, describe, expect, it } from "vitest";
import { releaseNative, waitForHeldCalls } from "../fake-native/index.ts";
import { emitNative } from "../fake-native/index.ts";
import { startRecording, stopRecording, type RecordingApp } from "../browser/recordingApp.ts";
import { libraryRow, openRow, sayLive, segment, shownTurns, startHome } from "./homeApp.ts";

let app: RecordingApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const segmentsA = [
  segment(1, 1, 1, "A ett", "DU"),
  segment(2, 1, 3, "A två", "MÖTET"),
  segment(3, 1, 5, "A tre", "DU"),
];
const segmentsB = [segment(4, 2, 1, "B ett", "MÖTET")];
const library = () => ({
  recordings: [libraryRow(1), libraryRow(2)],
  segments: { 1: segmentsA, 2: segmentsB },
});

// Opens A from the library with its segments answer held back; returns the page.
async function openAWithSegmentsHeld() {
  app = await startHome({
    library: library(),
    answers: { get_recording_segments: { hold: true } },
  });
  await openRow(app.page, 1);
  await waitForHeldCalls(app.page, "get_recording_segments", 1);
  return app.page;
}

describe("across meetings", () => {
  it("opening B after A was just made shows B's own text", async () => {
    app = await startHome({ library: library() });
    const { page } = app;
    await startRecording(page);
    await sayLive(page, "A ett", "DU", 1);
    await sayLive(page, "A två", "MÖTET", 3);
    await sayLive(page, "A tre", "DU", 5);
    await stopRecording(page);
    await emitNative(page, "history-updated", libraryRow(1));
    await expect.poll(() => shownTurns(page)).toEqual(["Du: A ett", "Mötet: A två", "Du: A tre"]);

    await openRow(page, 2);
    await page.getByTestId("history-banner").waitFor();
    await expect.poll(() => shownTurns(page)).toEqual(["Mötet: B ett"]);
  });

  it("a segments answer for A that arrives after B was opened writes nothing into B", async () => {
    const page = await openAWithSegmentsHeld();
    await openRow(page, 2);
    const held = await waitForHeldCalls(page, "get_recording_segments", 2);
    expect(held.map((call) => call.args.recordingId)).toEqual([1, 2]);
    await releaseNative(page, "get_recording_segments", { value: segmentsB }, 1);
    await expect.poll(() => shownTurns(page)).toEqual(["Mötet: B ett"]);
    await releaseNative(page, "get_recording_segments", { value: segmentsA }, 0);
    // A round trip through the page lets the late answer be handled before looking.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(await shownTurns(page)).toEqual(["Mötet: B ett"]);
  });

  it("a segments answer for A that arrives after a recording started writes nothing into it", async () => {
    const page = await openAWithSegmentsHeld();
    await startRecording(page);
    await releaseNative(page, "get_recording_segments", { value: segmentsA });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    await page.getByTestId("listening-centre").waitFor();
    await sayLive(page, "Nytt möte", "DU", 1);
    await expect.poll(() => shownTurns(page)).toEqual(["Du: Nytt möte"]);
  });

  it("the live text stays when the user leaves Hem during a recording and comes back", async () => {
    app = await startHome();
    const { page } = app;
    await startRecording(page);
    await sayLive(page, "Innan vi går", "DU", 1);
    await expect.poll(() => shownTurns(page)).toEqual(["Du: Innan vi går"]);
    await page.getByRole("button", { name: "Inställningar" }).click();
    await page.getByRole("heading", { name: "Inställningar" }).waitFor();
    await page.getByRole("button", { name: "Hem" }).click();
    await page.locator("#transcript-panel").waitFor();
    await expect.poll(() => shownTurns(page)).toEqual(["Du: Innan vi går"]);
  });
});
