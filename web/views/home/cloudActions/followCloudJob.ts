// Following the shown recording's cloud job until its result is stored. One follower belongs to
// one recording and one job, the ones shown when it started; its ticks never write elsewhere.
import { toast } from "sonner";
import { captureEvent } from "../../../analytics/telemetry";
import { getJob } from "../../../cloud/api";
import { FIRST_BACKOFF_MS, JOB_WAIT_LIMIT_MS, MAX_BACKOFF_MS } from "../../../cloud/cloudJobWait";
import { isJobGoneError, isUnauthorized } from "../../../cloud/errors";
import {
  analysisFailedText,
  analysisRecordJson,
  jobAnalysis,
  jobAnalysisFailed,
  jobSpeakerSegments,
  jobText,
  wordCount,
} from "../../../cloud/jobResult";
import { dropNumberedSpeakers, hasNumberedSpeakers, invalidateNumberedSpeakerNames } from "../../../cloud/speakerMap";
import { storedSpeakerMap } from "../../../cloud/storedSpeakerMap";
import type { Job } from "../../../cloud/types";
import { callNative } from "../../../native/commands";
import type { Recording } from "../../../stores/types";
import { useAppStore } from "../../../stores/useAppStore";
import { getToken, useAuthStore } from "../../../stores/useAuthStore";
import { useTranscriptionStore } from "../../../stores/useTranscriptionStore";
import { forgetCloudJob } from "../../transcriptActions";
import { useHomeViewStore } from "../homeViewStore";
import { identifySpeakersInView, jobTurns } from "../speakers";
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

// The job's result in the library row, then in the view while it still shows the recording.
async function storeResult(followed: FollowedJob, job: Job): Promise<void> {
  const { recordingId, owner } = followed;
  const minutes = jobAnalysis(job);
  const minutesJson = minutes ? analysisRecordJson(minutes) : null;
  if (minutes) {
    app().setAnalysisData(minutes);
    captureEvent("analysis_completed", { source: "manual" });
  } else if (jobAnalysisFailed(job)) {
    captureEvent("analysis_failed", { error: "analysis_failed_server", source: "cloud_job" });
    toast.error(analysisFailedText);
  }
  const text = jobText(job);
  const separated = jobSpeakerSegments(job);
  if (text !== "") captureEvent("cloud_sync_completed", { word_count: wordCount(text) });
  app().setUploadedJobId(null);
  if (text !== "") {
    const transcription = useTranscriptionStore.getState();
    if (transcription.segments.length === 0 && separated === null) {
      transcription.setSegments([{ id: -1, start_time: 0, end_time: 0, text, speaker: "MOLN", timestamp: Date.now() }]);
    }
    useHomeViewStore.getState().setTranscriptSource("cloud");
  }

  const numbered = hasNumberedSpeakers(separated);
  try {
    if (minutes && minutesJson) {
      await callNative("save_analysis_to_db", {
        id: recordingId,
        analysis: minutesJson,
        template: minutes.template_used ?? "general",
      });
    }
    if (text !== "") await callNative("save_cloud_transcript_to_db", { id: recordingId, transcript: text });
    await callNative("save_cloud_segments_to_db", { id: recordingId, cloudSegments: separated ?? "" });
    const mapBefore = owner.current() ? (app().activeJob?.speaker_map ?? null) : await storedSpeakerMap(recordingId);
    const cleaned = numbered ? await invalidateNumberedSpeakerNames(recordingId, mapBefore) : null;
    await callNative("update_recording_status", { id: recordingId, status: "synced", cloudJobId: followed.jobId });
    if (owner.current()) {
      const change: Partial<Recording> = {
        cloud_transcript: text || null,
        cloud_segments: separated,
        sync_status: "synced",
      };
      if (minutesJson) change.analysis_json = minutesJson;
      if (cleaned !== null) change.speaker_map = cleaned;
      patchShownRecording(recordingId, change);
    }
  } catch (error) {
    console.error("Failed to save analysis to DB:", error);
  }

  if (numbered && owner.current()) {
    const view = useHomeViewStore.getState();
    const names = dropNumberedSpeakers(view.names);
    const autoKeys = view.autoKeys.filter((key) => Object.hasOwn(names, key));
    view.setNames(names);
    view.setAutoKeys(autoKeys);
    void identifySpeakersInView(jobTurns(job), view.participants, names, autoKeys, true).catch((error: unknown) =>
      console.error("Talaridentifiering efter molnjobbet misslyckades:", error),
    );
  }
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
