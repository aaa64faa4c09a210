// What the library page runs on outside its own state: the home view's stores, the recording
// session, the cloud upload, the job claims and the pending cloud jobs.
import { errorSlug } from "../../cloud/errors";
import { uploadJob } from "../../cloud/uploadJob";
import {
  claimCloudJob,
  cloudJobClaimedFor,
  releaseCloudJob,
  usePendingCloudJobsStore,
} from "../../cloud/usePendingCloudJobsStore";
import { webSiteHost } from "../../lib/siteAddresses";
import { getRecordingSession } from "../../recording/recordingSession";
import { meetingHasWork } from "../../stores/meetingWork";
import { useAppStore } from "../../stores/useAppStore";
import { useTranscriptionStore } from "../../stores/useTranscriptionStore";

// "Synka" takes the automatic upload's claim, so the two never send one recording at once.
export const claimAutosync = (recordingId: number): boolean => claimCloudJob(recordingId, "autosync");

export const releaseAutosync = (recordingId: number): void => releaseCloudJob(recordingId, "autosync");

export { cloudJobClaimedFor };

// The page still works on this meeting, so a delete must wait: a cloud flow holds a claim on it
// (its upload, a re-transcription, a resumed job), the recording road still finishes it (its
// after-stop work, chunks in flight or waiting for a retry), or a home-view action waits on it
// (minutes, an identification of its speakers).
export function meetingInUse(recordingId: number): boolean {
  return (
    cloudJobClaimedFor(recordingId) || getRecordingSession().isBusyWith(recordingId) || meetingHasWork(recordingId)
  );
}

// After its delete: the meeting's pending cloud jobs are forgotten and its recording's owner is
// released, so nothing of it is written any more.
export function forgetRecording(recordingId: number): void {
  usePendingCloudJobsStore.getState().forgetRecording(recordingId);
  getRecordingSession().forgetRecording(recordingId);
}

// A recording runs, a stopped one is still being finished, or its chunks are still in flight.
export function recordingBusy(): boolean {
  return (
    useAppStore.getState().isRecording ||
    useTranscriptionStore.getState().isProcessing ||
    getRecordingSession().chunks.isBusy()
  );
}

export { closeShownRecording as resetHome, isShownInHome } from "../../stores/shownRecording";

// No job context: the job is not asynchronous and comes back as soon as the service took it.
export const syncUpload = (filePath: string, token: string) =>
  uploadJob({
    label: "desktop_sync_list",
    filePath,
    templateId: "general",
    token,
    performAnalysis: true,
    persist: true,
    diarize: false,
    untilAccepted: true,
  });

export { errorSlug, webSiteHost };
