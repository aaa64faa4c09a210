// Asynchronous cloud jobs that outlive the page: their entries, the pure changes the pending
// store makes to them, which of them a resume takes up, and the claims that keep one recording
// from being sent twice for one purpose at the same time.

export type CloudJobPurpose = "autosync" | "retranscribe";

export interface CloudJobContext {
  recordingId: number;
  purpose: CloudJobPurpose;
}

export interface PendingCloudJob extends CloudJobContext {
  // Sent as "X-Idempotency-Key", so that an upload started again is the same request.
  key: string;
  jobId: string | null;
  startedAt: number;
  userId: string;
}

export type PendingJobs = Readonly<Record<string, PendingCloudJob>>;

export const PENDING_JOB_MAX_AGE_MS = 86_400_000;

export function pendingJobKey(recordingId: number, purpose: CloudJobPurpose): string {
  return `${recordingId}:${purpose}`;
}

// The user's own entry stays as it is (same key, same job id); another user's is replaced.
export function beginPendingJob(
  jobs: PendingJobs,
  context: CloudJobContext,
  userId: string,
  now: number,
  newKey: () => string,
): { jobs: PendingJobs; entry: PendingCloudJob } {
  const id = pendingJobKey(context.recordingId, context.purpose);
  const existing = jobs[id];
  if (existing && existing.userId === userId) return { jobs, entry: existing };
  const entry: PendingCloudJob = { ...context, key: newKey(), jobId: null, startedAt: now, userId };
  return { jobs: { ...jobs, [id]: entry }, entry };
}

export function withJobId(jobs: PendingJobs, context: CloudJobContext, jobId: string): PendingJobs {
  const id = pendingJobKey(context.recordingId, context.purpose);
  const existing = jobs[id];
  return existing ? { ...jobs, [id]: { ...existing, jobId } } : jobs;
}

export function withoutJob(jobs: PendingJobs, context: CloudJobContext): PendingJobs {
  const id = pendingJobKey(context.recordingId, context.purpose);
  if (!(id in jobs)) return jobs;
  const { [id]: _gone, ...rest } = jobs;
  return rest;
}

export function withoutRecording(jobs: PendingJobs, recordingId: number): PendingJobs {
  return Object.fromEntries(Object.entries(jobs).filter(([, entry]) => entry.recordingId !== recordingId));
}

export interface ResumePlan {
  // Entries of this user to forget: no job id yet (the upload never answered) or over 24 hours old.
  drop: PendingCloudJob[];
  // Entries of this user to wait for, in store order.
  resume: (PendingCloudJob & { jobId: string })[];
}

// Entries of other users are in neither list.
export function planResume(jobs: PendingJobs, userId: string, now: number): ResumePlan {
  const plan: ResumePlan = { drop: [], resume: [] };
  for (const entry of Object.values(jobs)) {
    if (entry.userId !== userId) continue;
    if (entry.jobId === null || entry.jobId === "" || now - entry.startedAt > PENDING_JOB_MAX_AGE_MS) {
      plan.drop.push(entry);
    } else {
      plan.resume.push({ ...entry, jobId: entry.jobId });
    }
  }
  return plan;
}

export interface JobClaims {
  claim(context: CloudJobContext): boolean;
  release(context: CloudJobContext): void;
  isClaimed(recordingId: number): boolean;
}

// Claims live in memory only, as long as the page.
export function createJobClaims(): JobClaims {
  const held = new Set<string>();
  return {
    claim(context) {
      const id = pendingJobKey(context.recordingId, context.purpose);
      if (held.has(id)) return false;
      held.add(id);
      return true;
    },
    release(context) {
      held.delete(pendingJobKey(context.recordingId, context.purpose));
    },
    isClaimed(recordingId) {
      return [...held].some((id) => id.startsWith(`${recordingId}:`));
    },
  };
}
