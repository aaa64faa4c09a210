// The library's services share the page's claims and chunk queue with the recording road.
import { afterEach, describe, expect, it } from "vitest";
import { claimCloudJob, releaseCloudJob } from "../../cloud/usePendingCloudJobsStore";
import { getRecordingSession } from "../../recording/recordingSession";
import { useAppStore } from "../../stores/useAppStore";
import { useTranscriptionStore } from "../../stores/useTranscriptionStore";
import { beginMeetingTask } from "../../stores/meetingWork";
import {
  claimAutosync,
  cloudJobClaimedFor,
  forgetRecording,
  meetingInUse,
  recordingBusy,
  releaseAutosync,
} from "./recordingsServices";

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

  // Each way the page may still write to meeting 5; meeting 6 stays free to delete meanwhile.
  it.each<[string, () => () => void]>([
    [
      "its automatic upload holds the claim",
      () => (claimCloudJob(5, "autosync"), () => releaseCloudJob(5, "autosync")),
    ],
    [
      "its after-stop work runs",
      () => {
        const signal = session.beginFinishing(5);
        return () => session.endFinishing(signal);
      },
    ],
    [
      "its chunks are in flight",
      () => {
        const owner = session.owners.begin(Date.now());
        owner.recordingId = 5;
        session.chunks = { ...idleChunks, isBusy: (o) => o === owner };
        return () => (session.chunks = idleChunks);
      },
    ],
    ["its minutes are being made", () => beginMeetingTask(5, "minutes")],
    ["its speakers are being identified", () => beginMeetingTask(5, "identify")],
  ])("a meeting is in use while %s", (_, make) => {
    expect(meetingInUse(5)).toBe(false);
    const end = make();
    expect([meetingInUse(5), meetingInUse(6)]).toEqual([true, false]);
    end();
    expect(meetingInUse(5)).toBe(false);
  });

  it("a deleted meeting's recording owner is released", () => {
    const owner = session.owners.begin(Date.now());
    owner.recordingId = 8;
    forgetRecording(8);
    expect(owner.current()).toBe(false);
    expect(session.owners.byRecordingId(8)).toBeNull();
  });
});
