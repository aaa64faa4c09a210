// The asynchronous cloud jobs that outlive the page, kept in local storage at every change, and
// the in-memory claims that keep one recording from being sent twice for one purpose at once.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { safeStateStorage } from "../stores/safeStorage";
import { storageKeys } from "../stores/storageKeys";
import {
  beginPendingJob,
  createJobClaims,
  pendingJobKey,
  withJobId,
  withoutJob,
  withoutRecording,
  type CloudJobPurpose,
  type PendingCloudJob,
  type PendingJobs,
} from "./pendingJobs";

export interface PendingCloudJobsState {
  jobs: PendingJobs;
  begin(recordingId: number, purpose: CloudJobPurpose, userId: string): PendingCloudJob;
  setJobId(recordingId: number, purpose: CloudJobPurpose, jobId: string): void;
  finish(recordingId: number, purpose: CloudJobPurpose): void;
  // Every entry of a recording, whatever its purpose (the recording was deleted).
  forgetRecording(recordingId: number): void;
}

const newKey = () => globalThis.crypto.randomUUID();

export const usePendingCloudJobsStore = create<PendingCloudJobsState>()(
  persist(
    (set, get) => ({
      jobs: {},
      begin: (recordingId, purpose, userId) => {
        const { jobs, entry } = beginPendingJob(get().jobs, { recordingId, purpose }, userId, Date.now(), newKey);
        if (jobs !== get().jobs) set({ jobs });
        return entry;
      },
      setJobId: (recordingId, purpose, jobId) => set({ jobs: withJobId(get().jobs, { recordingId, purpose }, jobId) }),
      finish: (recordingId, purpose) => set({ jobs: withoutJob(get().jobs, { recordingId, purpose }) }),
      forgetRecording: (recordingId) => set({ jobs: withoutRecording(get().jobs, recordingId) }),
    }),
    {
      name: storageKeys.pendingCloudJobs,
      version: 1,
      storage: createJSONStorage(() => safeStateStorage()),
      partialize: (state) => ({ jobs: state.jobs }),
      merge: (stored, current) => {
        const jobs = (stored as { jobs?: unknown } | undefined)?.jobs;
        return typeof jobs === "object" && jobs !== null && !Array.isArray(jobs)
          ? { ...current, jobs: jobs as PendingJobs }
          : current;
      },
    },
  ),
);

const claims = createJobClaims();
const held = new Set<string>();

// True when claimed; false when another flow already holds this recording for this purpose.
export function claimCloudJob(recordingId: number, purpose: CloudJobPurpose): boolean {
  if (!claims.claim({ recordingId, purpose })) return false;
  held.add(pendingJobKey(recordingId, purpose));
  return true;
}

export function releaseCloudJob(recordingId: number, purpose: CloudJobPurpose): void {
  claims.release({ recordingId, purpose });
  held.delete(pendingJobKey(recordingId, purpose));
}

// Whether a flow holds a claim on this recording, for any purpose.
export function cloudJobClaimedFor(recordingId: number): boolean {
  return claims.isClaimed(recordingId);
}

// Whether any flow holds a claim now (the close guard asks before it ends an upload).
export function anyCloudJobClaimed(): boolean {
  return held.size > 0;
}
