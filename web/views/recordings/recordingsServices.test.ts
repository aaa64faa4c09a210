// The library's services share the page's claims and chunk queue with the recording road.
import { afterEach, describe, expect, it } from "vitest";
import { claimCloudJob, releaseCloudJob } from "../../cloud/usePendingCloudJobsStore";
import { getRecordingSession } from "../../recording/recordingSession";
import { useAppStore } from "../../stores/useAppStore";
import { useTranscriptionStore } from "../../stores/useTranscriptionStore";
import { claimAutosync, cloudJobClaimedFor, recordingBusy, releaseAutosync } from "./recordingsServices";

const session = getRecordingSession();
const idleChunks = session.chunks;
afterEach(() => {
  session.chunks = idleChunks;
  useAppStore.setState({ isRecording: false });
  useTranscriptionStore.setState({ isProcessing: false });
});

describe("the library's services", () => {
  it("'Synka' and the automatic upload hold one claim per recording", () => {
    expect(claimCloudJob(3, "autosync")).toBe(true);
    expect(claimAutosync(3)).toBe(false);
    expect(cloudJobClaimedFor(3)).toBe(true);
    releaseCloudJob(3, "autosync");
    expect(claimAutosync(3)).toBe(true);
    expect(claimCloudJob(3, "autosync")).toBe(false);
    releaseAutosync(3);
    expect(cloudJobClaimedFor(3)).toBe(false);
  });

  it.each([
    ["a recording runs", () => useAppStore.setState({ isRecording: true })],
    ["a stopped one is being finished", () => useTranscriptionStore.setState({ isProcessing: true })],
    ["chunks are in flight", () => (session.chunks = { ...idleChunks, isBusy: () => true })],
  ])("the page is busy while %s", (_, make) => {
    expect(recordingBusy()).toBe(false);
    make();
    expect(recordingBusy()).toBe(true);
  });
});
