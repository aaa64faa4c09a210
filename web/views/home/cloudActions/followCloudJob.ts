// Following the shown recording's cloud job until its result is stored. One follower belongs to
// one recording and one job, the ones shown when it started; its ticks never write elsewhere,
// and the finished job is stored by `saveCloudJobResult`, the one writer of a job's result.
import { captureEvent } from "../../../analytics/telemetry";
import { getJob } from "../../../cloud/api";
import { FIRST_BACKOFF_MS, JOB_WAIT_LIMIT_MS, MAX_BACKOFF_MS } from "../../../cloud/cloudJobWait";
import { isJobGoneError, isUnauthorized } from "../../../cloud/errors";
import { jobAnalysis, jobSpeakerSegments, jobText } from "../../../cloud/jobResult";
import { saveCloudJobResult } from "../../../cloud/saveCloudJobResult";
import { hasNumberedSpeakers } from "../../../cloud/speakerMap";
import type { Job } from "../../../cloud/types";
import { useAppStore } from "../../../stores/useAppStore";
import { getToken, useAuthStore } from "../../../stores/useAuthStore";
import { forgetCloudJob } from "../../transcriptActions";
import { useHomeViewStore } from "../homeViewStore";
import { nameJobSpeakersAnew } from "../speakers";
import type { ViewOwner } from "../viewOwner";
import { patchShownRecording } from "../../../stores/shownRecording";

export const FOLLOW_TICK_MS = FIRST_BACKOFF_MS;
export const FOLLOW_MAX_PAUSE_MS = MAX_BACKOFF_MS;
export const FOLLOW_LIMIT_MS = JOB_WAIT_LIMIT_MS;

export interface FollowedJob {
  recordingId: number;
  jobId: string;
  owner: ViewOwner;
}

const app = () => useAppStore.getState();

// Still the view's job: the same recording shown, no recording started, the same job followed.
const stillFollowed = (followed: FollowedJob) => followed.owner.current() && app().uploadedJobId === followed.jobId;

// The result is stored by the one writer of a finished job, on the followed row, which becomes
// "synced"; what stays here is the follower's own: its events, the end of the following, and the
// view's follow-ups while the view still shows the recording.
async function storeResult(followed: FollowedJob, job: Job): Promise<void> {
  const { recordingId, owner } = followed;
  app().setUploadedJobId(null);
  const words = await saveCloudJobResult(job, recordingId, owner, { syncedJobId: followed.jobId });
  const text = jobText(job);
  if (jobAnalysis(job)) captureEvent("analysis_completed", { source: "manual" });
  if (text !== "") captureEvent("cloud_sync_completed", { word_count: words });
  if (!owner.current()) return;
  const view = useHomeViewStore.getState();
  if (text !== "") view.setTranscriptSource("cloud");
  if (!hasNumberedSpeakers(jobSpeakerSegments(job))) return;
  nameJobSpeakersAnew(job, "Talaridentifiering efter molnjobbet misslyckades:");
}

// The service no longer has the job: the recording becomes local again.
async function forgetJob(followed: FollowedJob, live: () => boolean): Promise<void> {
  const forgotten = await forgetCloudJob(followed.recordingId);
  if (!live()) return;
  app().setUploadedJobId(null);
  const status = app().processingStatus;
  if (status === "PENDING" || status === "PROCESSING") app().setProcessingStatus(null);
  if (forgotten) patchShownRecording(followed.recordingId, forgotten);
}

// The service gave the job up: the row is the meeting's own again, so no opening follows the
// job any more; while the meeting is shown the view says what the service said.
async function jobFailed(followed: FollowedJob, job: Job, live: () => boolean): Promise<void> {
  console.error("Job failed processing:", job.error_message ?? job.id);
  const forgotten = await forgetCloudJob(followed.recordingId);
  if (!live()) return;
  app().setErrorMessage(job.error_message?.trim() || null);
  if (forgotten) patchShownRecording(followed.recordingId, forgotten);
}

type TickOutcome = "again" | "failed" | "done";

// `live` says whether this follower still runs and its job is still the view's.
async function tick(followed: FollowedJob, live: () => boolean): Promise<TickOutcome> {
  const token = getToken();
  if (!token || !live()) return "again";
  let job: Job;
  try {
    job = await getJob(followed.jobId, token);
  } catch (error) {
    if (isJobGoneError(error)) {
      console.warn("Molnjobbet finns inte längre:", followed.jobId);
      await forgetJob(followed, live);
      return "done";
    }
    if (isUnauthorized(error)) {
      console.warn("Inloggningen gäller inte längre; följningen av molnjobbet slutar.");
      useAuthStore.getState().clearSession();
      return "done";
    }
    console.error("Polling error:", error);
    return "failed";
  }
  if (!live()) return "done";
  app().setProcessingStatus(job.status);
  if (job.status === "COMPLETED") {
    await storeResult(followed, job);
    return "done";
  }
  if (job.status === "FAILED") {
    await jobFailed(followed, job, live);
    return "done";
  }
  return "again";
}

// Polls every 2 s; after a failed poll the pause doubles up to 30 s. Ends at the result, at a
// failed or vanished job, at a refused sign-in, after 45 minutes, or when stopped. The row stays
// "uploaded" until the result is stored or the job failed, so a follower that ended early is
// started again at the next opening of the recording. Returns the stop.
export function followCloudJob(followed: FollowedJob): () => void {
  const startedAt = Date.now();
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pause = FOLLOW_TICK_MS;
  const schedule = () => {
    if (stopped) return;
    if (Date.now() - startedAt + pause > FOLLOW_LIMIT_MS) {
      console.warn("Molnjobbet blev inte klart i tid; det följs igen när mötet öppnas.");
      return;
    }
    timer = setTimeout(run, pause);
  };
  const run = () => {
    if (stopped) return;
    void tick(followed, () => !stopped && stillFollowed(followed)).then((outcome) => {
      if (outcome === "done") return;
      pause = outcome === "failed" ? Math.min(pause * 2, FOLLOW_MAX_PAUSE_MS) : FOLLOW_TICK_MS;
      schedule();
    });
  };
  schedule();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
