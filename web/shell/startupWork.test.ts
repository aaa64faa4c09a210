import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../native/fakeBridge.testutil";
import { installMemoryStorage } from "../stores/memoryStorage.testutil";

let bridge: FakeBridge;
let busyAnswer: () => Promise<boolean>;

async function load() {
  installMemoryStorage();
  bridge?.uninstall();
  bridge = installFakeBridge().answer("session_busy", () => busyAnswer());
  vi.resetModules();
  const work = await import("./startupWork");
  const guard = await import("./closeGuard");
  const { useAppStore, useTranscriptionStore } = await import("../stores");
  return { ...work, ...guard, useAppStore, useTranscriptionStore };
}

const recording = (id: number) => ({ id, filename: `m${id}.wav`, audio_deleted: false }) as never;

describe("storage-cleaned", () => {
  beforeEach(() => {
    busyAnswer = async () => false;
  });

  it("marks the shown recording as without audio and keeps it open", async () => {
    const { markAudioDeleted, useAppStore } = await load();
    useAppStore.getState().setActiveJob(recording(7), true);
    markAudioDeleted({ deleted_ids: [3, 4] });
    expect(useAppStore.getState().activeJob).toMatchObject({ id: 7, audio_deleted: false });
    markAudioDeleted({ deleted_ids: [7] });
    expect(useAppStore.getState()).toMatchObject({
      activeJob: { id: 7, audio_deleted: true },
      activeJobFromHistory: true,
    });
    markAudioDeleted(null);
    markAudioDeleted({ deleted_ids: "7" });
    expect(useAppStore.getState().activeJob).toMatchObject({ id: 7 });
  });
});

describe("isAppBusy", () => {
  type Flags = { recording?: boolean; processing?: boolean };
  it.each<[string, Flags, () => Promise<boolean>, boolean, boolean]>([
    ["a recording runs", { recording: true }, async () => false, true, false],
    ["a stopped recording is processed", { processing: true }, async () => false, true, false],
    ["the native side still writes", {}, async () => true, true, true],
    ["the native side is idle", {}, async () => false, false, true],
    ["the answer is not true", {}, async () => "yes" as unknown as boolean, false, true],
    ["the busy call fails", {}, () => Promise.reject<boolean>("nej"), true, true],
  ])("%s", async (_name, flags, answer, busy, asked) => {
    const { isAppBusy, useAppStore, useTranscriptionStore } = await load();
    busyAnswer = answer;
    useAppStore.getState().setIsRecording(flags.recording === true);
    useTranscriptionStore.getState().setIsProcessing(flags.processing === true);
    await expect(isAppBusy()).resolves.toBe(busy);
    expect(bridge.callsOf("session_busy").length > 0).toBe(asked);
  });

  it.each<
    [
      string,
      (m: {
        app: typeof import("../stores/useAppStore");
        claims: typeof import("../cloud/usePendingCloudJobsStore");
        session: typeof import("../recording/recordingSession");
      }) => void,
    ]
  >([
    ["an upload runs", ({ app }) => app.useAppStore.getState().setUploadStatus("uploading")],
    ["a job claim is held", ({ claims }) => claims.claimCloudJob(3, "autosync")],
    [
      "chunks are in flight",
      ({ session }) => (session.getRecordingSession().chunks = { waitFor: async () => {}, isBusy: () => true }),
    ],
  ])("%s: busy, without asking the native side", async (_name, arrange) => {
    const { isAppBusy } = await load();
    busyAnswer = async () => false;
    arrange({
      app: await import("../stores/useAppStore"),
      claims: await import("../cloud/usePendingCloudJobsStore"),
      session: await import("../recording/recordingSession"),
    });
    await expect(isAppBusy()).resolves.toBe(true);
    expect(bridge.callsOf("session_busy")).toEqual([]);
  });
});
