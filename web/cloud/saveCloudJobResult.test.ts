// A finished job's result goes to its own row; names from the view go with it only while the view
// still shows that recording.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }));

import type { RecordingWithDiagnostics } from "../stores/types";
import { takeOnScreenOwner } from "../stores/shownRecording";
import { useAppStore } from "../stores/useAppStore";
import { installCloudKit, type CloudKit } from "./cloudJobTestKit.testutil";
import { saveCloudJobResult } from "./saveCloudJobResult";
import type { Job } from "./types";

let kit: CloudKit;
beforeEach(() => {
  kit = installCloudKit();
});
afterEach(() => kit.uninstall());

const named = (names: Record<string, string>) =>
  JSON.stringify({ map: names, participants: Object.values(names), auto: [] });
const recording = (id: number, speakerMap: string | null) =>
  ({ id, speaker_map: speakerMap, cloud_transcript: null }) as unknown as RecordingWithDiagnostics;
const job = {
  id: "j",
  status: "COMPLETED",
  result: { text: "sjunde mötet", segments: [{ start: 0, end: 2, text: "sjunde mötet", speaker: "MÖTET 1" }] },
} as unknown as Job;

describe("the numbered names of a result with numbered speakers", () => {
  it.each([
    {
      name: "the view stays on the recording: its own numbered names are dropped",
      switchTo: null,
      written: [
        { id: 7, speakerMap: JSON.stringify({ map: { DU: "Anna" }, participants: ["Per", "Anna"], auto: [] }) },
      ],
    },
    {
      name: "the view switches during the writes: the other recording's names stay off this row",
      switchTo: recording(40, named({ "MÖTET 1": "Eva", DU: "Bo" })),
      written: [],
    },
  ])("$name", async ({ switchTo, written }) => {
    const own = recording(7, named({ "MÖTET 1": "Per", DU: "Anna" }));
    // The row as stored: this recording's names are not in the library yet.
    kit.bridge.answer("get_recordings", [{ ...own, speaker_map: null }]);
    useAppStore.getState().setActiveJob(own);
    const held = kit.bridge.hold("save_cloud_transcript_to_db");
    const saving = saveCloudJobResult(job, 7, takeOnScreenOwner(7));
    await held.waitFor(1);
    if (switchTo) useAppStore.getState().setActiveJob(switchTo, true);
    held.release(null);
    await saving;
    expect(kit.bridge.callsOf("save_speaker_map_to_db")).toEqual(written);
    expect(useAppStore.getState().activeJob?.id).toBe(switchTo?.id ?? 7);
  });
});
