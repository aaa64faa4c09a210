// What the library page runs on outside its own state: the home view's stores, the cloud upload,
// the job claims and the pending cloud jobs.
import { errorSlug } from "../../cloud/errors";
import { createJobClaims, withoutRecording, type PendingJobs } from "../../cloud/pendingJobs";
import { uploadRecordingJob } from "../../cloud/uploadRecording";
import { webSiteHost } from "../../lib/siteAddresses";
import { storageKeys } from "../../stores/storageKeys";
import { useAppStore } from "../../stores/useAppStore";
import { useTranscriptionStore } from "../../stores/useTranscriptionStore";

// The claims of cloud jobs for this page; the automatic upload takes the same "autosync" claim.
export const pageJobClaims = createJobClaims();

export function claimAutosync(recordingId: number): boolean {
  return pageJobClaims.claim({ recordingId, purpose: "autosync" });
}

export function releaseAutosync(recordingId: number): void {
  pageJobClaims.release({ recordingId, purpose: "autosync" });
}

export function forgetPendingJobs(recordingId: number): void {
  try {
    const stored = localStorage.getItem(storageKeys.pendingCloudJobs);
    if (!stored) return;
    const jobs = JSON.parse(stored) as PendingJobs;
    localStorage.setItem(storageKeys.pendingCloudJobs, JSON.stringify(withoutRecording(jobs, recordingId)));
  } catch (error) {
    console.warn("Kunde inte glömma mötets molnjobb:", error);
  }
}

// A recording runs or a stopped one is still being finished.
export function recordingBusy(): boolean {
  return useAppStore.getState().isRecording || useTranscriptionStore.getState().isProcessing;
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

export const syncUpload = (filePath: string, token: string) =>
  uploadRecordingJob("desktop_sync_list", filePath, token, {
    templateId: "general",
    performAnalysis: true,
    persist: true,
  });

export { errorSlug, webSiteHost };
