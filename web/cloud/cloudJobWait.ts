// Settling a finished job and waiting for an unfinished one by long polls. The caller hands in
// the clock, the poll settings, the token, one long poll and the removal of the pending entry.

import type { LongPollResult } from "./api";
import { UnauthorizedError } from "./errors";
import type { Job } from "./types";

export const JOB_WAIT_LIMIT_MS = 45 * 60_000;
export const FIRST_BACKOFF_MS = 2_000;
export const MAX_BACKOFF_MS = 30_000;
// Floors that hold whatever the remote configuration says, so that no setting makes a busy loop.
export const MIN_POLL_PAUSE_S = 0.5;
export const MIN_LONG_POLL_S = 1;

export const JOB_GONE_TEXT = "Kunde inte ladda upp: jobbet finns inte längre hos servern. Försök igen.";
export const JOB_TIMED_OUT_TEXT = "Kunde inte ladda upp: servern blev inte klar i tid. Försök igen senare.";
const PROCESSING_FAILED_TEXT = "Bearbetningen misslyckades.";

export function isFinishedJob(job: Job): boolean {
  return job.status === "COMPLETED" || job.status === "FAILED";
}

// The text a failed job fails with: a length refusal as the service wrote it, anything else
// after the upload prefix.
export function failedJobMessage(job: Job): string {
  const message = job.error_message || PROCESSING_FAILED_TEXT;
  return message.startsWith("För långt:") ? message : `Kunde inte ladda upp: ${message}`;
}

// A finished job leaves the pending store; a failed one fails, a completed one is returned.
export function settleCloudJob(job: Job, finish: () => void): Job {
  finish();
  if (job.status === "FAILED") throw new Error(failedJobMessage(job));
  return job;
}

export interface PollSettings {
  pollS: number;
  waitS: number;
}

export interface CloudJobWaitDeps {
  now(): number;
  sleep(ms: number): Promise<void>;
  // Read anew before every poll.
  pollSettings(): PollSettings;
  getToken(): string | null | Promise<string | null>;
  // One GET /jobs/{id}?wait={waitS}; a 401 fails with its "Unauthorized: …" text.
  poll(waitS: number, token: string): Promise<LongPollResult>;
  // Forgets the pending entry of the job.
  finish(): void;
  limitMs?: number;
}

export async function awaitCloudJob(deps: CloudJobWaitDeps): Promise<Job> {
  const deadline = deps.now() + (deps.limitMs ?? JOB_WAIT_LIMIT_MS);
  let backoff = FIRST_BACKOFF_MS;
  const backOff = async () => {
    await deps.sleep(backoff);
    backoff = Math.min(backoff * 2, MAX_BACKOFF_MS);
  };
  while (deps.now() < deadline) {
    const settings = deps.pollSettings();
    const waitS = Math.max(MIN_LONG_POLL_S, settings.waitS);
    const pauseS = Math.max(MIN_POLL_PAUSE_S, settings.pollS);
    const token = await deps.getToken();
    if (!token) throw new UnauthorizedError("inte inloggad.");
    const answer = await deps.poll(waitS, token);
    if (answer.kind === "gone") {
      deps.finish();
      throw new Error(JOB_GONE_TEXT);
    }
    if (answer.kind !== "job") {
      await backOff();
      continue;
    }
    backoff = FIRST_BACKOFF_MS;
    if (isFinishedJob(answer.job)) return settleCloudJob(answer.job, deps.finish);
    await deps.sleep(pauseS * 1000);
  }
  throw new Error(JOB_TIMED_OUT_TEXT);
}
