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
import { useAppStore } from "../../stores/useAppStore";
import { useTranscriptionStore } from "../../stores/useTranscriptionStore";

// "Synka" takes the automatic upload's claim, so the two never send one recording at once.
export const claimAutosync = (recordingId: number): boolean => claimCloudJob(recordingId, "autosync");

export const releaseAutosync = (recordingId: number): void => releaseCloudJob(recordingId, "autosync");

export { cloudJobClaimedFor };

export function forgetPendingJobs(recordingId: number): void {
  usePendingCloudJobsStore.getState().forgetRecording(recordingId);
}

// A recording runs, a stopped one is still being finished, or its chunks are still in flight.
export function recordingBusy(): boolean {
  return (
    useAppStore.getState().isRecording ||
    useTranscriptionStore.getState().isProcessing ||
    getRecordingSession().chunks.isBusy()
  );
}

export function isShownInHome(recordingId: number): boolean {
  const app = useAppStore.getState();
  return app.currentSessionId === String(recordingId) || app.activeJob?.id === recordingId;
}

export function resetHome(): void {
  const app = useAppStore.getState();
  app.reset();
  app.resetToLive();
  app.setSession(null, null);
  useTranscriptionStore.getState().clearSegments();
}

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
