import { beforeEach, describe, expect, it } from "vitest";
import { installMemoryStorage } from "../stores/memoryStorage.testutil";
import type { LiveSegment } from "../stores/types";
import { RecordingOwners } from "./recordingOwners";

installMemoryStorage({});
const { useAppStore } = await import("../stores/useAppStore");
const { useTranscriptionStore } = await import("../stores/useTranscriptionStore");
const { runningOwner, showOwnerSegments } = await import("./liveSurroundings");

const seg = (speaker: string): LiveSegment => ({ text: "Hej", start_time: 0, end_time: 1, timestamp: 0, speaker });
const recording = (id: number) => ({ id }) as Parameters<ReturnType<typeof useAppStore.getState>["setActiveJob"]>[0];

describe("where live relabelling shows", () => {
  beforeEach(() => {
    useTranscriptionStore.getState().setSegments([seg("DU")]);
    useAppStore.getState().setActiveJob(null);
    useAppStore.getState().setIsRecording(false);
  });

  it.each([
    ["the running recording, nothing else open", "current", null, true],
    ["the stopped recording, now shown as the meeting just saved", "current", 7, true],
    ["the stopped recording while another meeting is open", "current", 9, false],
    ["an older recording after a new one started", "older", null, false],
  ] as const)("%s", (_name, which, shownId, mirrored) => {
    const owners = new RecordingOwners();
    const older = owners.begin(1_000);
    older.recordingId = 3;
    const current = owners.begin(2_000);
    current.recordingId = 7;
    const owner = which === "current" ? current : older;
    owner.segments = [seg("MÖTET 1")];
    if (shownId !== null) useAppStore.getState().setActiveJob(recording(shownId));
    showOwnerSegments(owners, owner);
    expect(useTranscriptionStore.getState().segments.map((s) => s.speaker)).toEqual(mirrored ? ["MÖTET 1"] : ["DU"]);
  });

  it("the running owner counts only while the page records", () => {
    const owners = new RecordingOwners();
    const owner = owners.begin(1_000);
    expect(runningOwner(owners)).toBeNull();
    useAppStore.getState().setIsRecording(true);
    expect(runningOwner(owners)).toBe(owner);
    owners.stop(owner);
    expect(runningOwner(owners)).toBeNull();
  });
});
