// A re-transcription whose job comes back unfinished: its row keeps the job as "uploaded", so
// the job is followed whenever the recording is shown, and never stored half done.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const seen = vi.hoisted(() => ({ toasts: [] as string[], upload: null as null | Promise<unknown> }));
vi.mock("sonner", () => ({
  toast: { success: (t: string) => seen.toasts.push(t), error: (t: string) => seen.toasts.push(t), info: () => {} },
}));
vi.mock("../../../cloud/uploadJob", () => ({ uploadJob: () => seen.upload }));
vi.mock("../speakers", () => ({ jobTurns: () => [], identifySpeakersInView: () => Promise.resolve() }));

import { installCloudKit, type CloudKit } from "../../../cloud/cloudJobTestKit.testutil";
import { useAppStore } from "../../../stores/useAppStore";
import { useSettingsStore } from "../../../stores/useSettingsStore";
import { deferred, recording, show } from "./cloudActionsTestKit.testutil";
import { retranscribe } from "./retranscribe";

let kit: CloudKit;
beforeEach(() => {
  seen.toasts.length = 0;
  kit = installCloudKit();
  useSettingsStore.setState({ cloudSync: false });
  useAppStore.setState({ isOnline: true });
  show(recording(7));
});
afterEach(() => kit.uninstall());

const processing = { id: "job-7", status: "PROCESSING" };

describe("an unfinished re-transcription job", () => {
  it("of a recording no longer shown is kept in its row, not stored", async () => {
    const upload = deferred<unknown>();
    seen.upload = upload.promise;
    const running = retranscribe(false);
    show(recording(8));
    upload.resolve(processing);
    await running;
    expect(kit.bridge.callsOf("update_recording_status")).toEqual([{ id: 7, status: "uploaded", cloudJobId: "job-7" }]);
    expect(kit.bridge.calls.filter((c) => c.command.startsWith("save_"))).toEqual([]);
    expect([useAppStore.getState().activeJob?.id, useAppStore.getState().uploadedJobId]).toEqual([8, null]);
    expect(seen.toasts).toEqual(["Transkriberar med KB-Whisper Large..."]);
  });

  it("of the shown recording is followed, even without cloud sync", async () => {
    seen.upload = Promise.resolve(processing);
    await retranscribe(false);
    expect(kit.bridge.callsOf("update_recording_status")).toEqual([{ id: 7, status: "uploaded", cloudJobId: "job-7" }]);
    expect(kit.bridge.calls.filter((c) => c.command.startsWith("save_"))).toEqual([]);
    const app = useAppStore.getState();
    expect([app.uploadedJobId, app.processingStatus, app.activeJob?.sync_status]).toEqual([
      "job-7",
      "PROCESSING",
      "uploaded",
    ]);
  });
});
