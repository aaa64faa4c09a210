// The other ends of a recording in the built interface: too short and discarded (told only when
// no new recording runs), removed, and a segment that came after the save.
import { describe, expect, it } from "vitest";
import { startRecording } from "../browser/recordingApp.ts";
import { emitNative } from "../fake-native/index.ts";
import { toastTexts, until } from "./afterStopApp.ts";
import { afterStopSuite } from "./afterStopSuite.ts";

const suite = afterStopSuite();

const discardedText = "Inspelningen var kortare än tre sekunder och sparades inte.";
const isProcessing = () => suite.app.hooks<boolean>("h.transcription.getState().isProcessing");

describe("the end of a recording", () => {
  it.each([
    { name: "while nothing records: the finishing ends and the notice shows", newRecording: false },
    { name: "while a new recording runs: nothing changes, no notice", newRecording: true },
  ])("discarded $name", async ({ newRecording }) => {
    const app = await suite.open({ recordings: [] });
    const { page } = app;
    if (newRecording) await startRecording(page);
    await app.hooks(`(h.transcription.getState().setIsProcessing(true), h.app.getState().setUploadStatus("uploading"))`);
    await emitNative(page, "recording-discarded", { file_path: "/tmp/session_1.wav", duration_sec: 2 });
    if (newRecording) {
      // A notice would be on the screen after two frames.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      expect(await isProcessing()).toBe(true);
      expect(await toastTexts(page)).not.toContain(discardedText);
    } else {
      await until(() => toastTexts(page), (t) => t.includes(discardedText), "the notice");
      expect(await isProcessing()).toBe(false);
      expect(await app.hooks("h.app.getState().uploadStatus")).toBe("idle");
    }
  });

  it("removed: the finishing ends; a segment after the save is counted", async () => {
    const app = await suite.open({ recordings: [] });
    const { page } = app;
    await app.hooks("h.transcription.getState().setIsProcessing(true)");
    await emitNative(page, "recording-removed", { file_path: "/tmp/session_3.wav" });
    expect(await isProcessing()).toBe(false);
    await emitNative(page, "transcription-after-save", null);
    await until(() => suite.app.analytics("local_segment_after_save"), (e) => e.length === 1, "local_segment_after_save");
  });
});
