// Re-transcription of the shown recording as a cloud job, optionally with speaker separation.
import { toast } from "sonner";
import { captureEvent, reportError } from "../../../analytics/telemetry";
import { failedJobMessage } from "../../../cloud/cloudJobWait";
import { errorSlug, isUnauthorized } from "../../../cloud/errors";
import { jobSpeakerSegments } from "../../../cloud/jobResult";
import { saveCloudJobResult } from "../../../cloud/saveCloudJobResult";
import { hasNumberedSpeakers } from "../../../cloud/speakerMap";
import type { Job } from "../../../cloud/types";
import { uploadJob } from "../../../cloud/uploadJob";
import { claimCloudJob, releaseCloudJob } from "../../../cloud/usePendingCloudJobsStore";
import { callNative } from "../../../native/commands";
import { beginMeetingTask } from "../../../stores/meetingWork";
import { useAppStore } from "../../../stores/useAppStore";
import { getToken, useAuthStore } from "../../../stores/useAuthStore";
import { useSettingsStore } from "../../../stores/useSettingsStore";
import { useHomeViewStore } from "../homeViewStore";
import { nameJobSpeakersAnew } from "../speakers";
import { takeViewOwner, type ViewOwner } from "../viewOwner";
import { isActiveRecording, lastSessionId, patchShownRecording } from "../../../stores/shownRecording";

export const RETRANSCRIBE_TEXTS = {
  offline: "Denna funktion kräver internetanslutning.",
  audioDeleted: "Ljudfilen är raderad — molntranskribering kräver ljudet. Transkript och analys finns kvar.",
  noFile: "Inspelningsfil saknas. Spela in igen och försök.",
  noToken: "Kunde inte hämta autentiseringstoken. Logga in igen.",
  alreadyRunning: "Omtranskriberingen av mötet pågår redan.",
  savedOnMeeting: "Omtranskriberingen är klar och sparad på mötet.",
  following: "Transkriberar med KB-Whisper Large...",
  localOnly: "Transkriberad med KB-Whisper Large (resultat endast lokalt).",
  sessionInvalid: "Din session är inte längre giltig. Logga in igen.",
  failedPrefix: "Uppladdning misslyckades: ",
  unknownError: "Okänt fel",
} as const;

const PURPOSE = "retranscribe";

// The upload status is the upload's own, whichever recording is shown by its end (the close
// guard waits while it says "uploading"); a recording started since has a status of its own.
const noRecordingSince = (owner: ViewOwner) => takeViewOwner().generation === owner.generation;

// The job's row says "uploaded" with the job id until its result is stored, so the job is
// followed again whenever the recording is opened.
async function markUploaded(recordingId: number, jobId: string): Promise<void> {
  await callNative("update_recording_status", { id: recordingId, status: "uploaded", cloudJobId: jobId });
}

// The view follows the job; the result is stored when it is done.
async function followInView(job: Job, recordingId: number | null, owner: ViewOwner): Promise<void> {
  if (recordingId !== null) await markUploaded(recordingId, job.id);
  if (owner.current() && isActiveRecording(recordingId)) {
    const app = useAppStore.getState();
    if (recordingId !== null) patchShownRecording(recordingId, { sync_status: "uploaded", cloud_job_id: job.id });
    app.setUploadedJobId(job.id);
    app.setProcessingStatus("PROCESSING");
  }
  toast.success(RETRANSCRIBE_TEXTS.following);
}

// The result is stored and shown here at once, without keeping it in the cloud.
async function storeHere(job: Job, recordingId: number | null, owner: ViewOwner): Promise<void> {
  const words = await saveCloudJobResult(job, recordingId, owner);
  const numbered = hasNumberedSpeakers(jobSpeakerSegments(job));
  captureEvent("cloud_sync_completed", { word_count: words });
  toast.success(RETRANSCRIBE_TEXTS.localOnly);
  if (!owner.current()) return;
  const view = useHomeViewStore.getState();
  view.setTranscriptSource("cloud");
  if (!numbered) return;
  nameJobSpeakersAnew(job, "Talaridentifiering efter omtranskribering misslyckades:");
}

async function handleJob(job: Job, recordingId: number | null, owner: ViewOwner): Promise<void> {
  if (job.status === "FAILED") throw new Error(failedJobMessage(job));
  const onScreen = owner.current() && isActiveRecording(recordingId);
  if (noRecordingSince(owner)) useAppStore.getState().setUploadStatus("success");
  if (!onScreen) {
    // Another recording is shown: a finished result goes to the library only; an unfinished
    // job waits in the row until the recording is opened again.
    if (recordingId === null) {
      console.warn("Omtranskriberingens inspelning visas inte längre och har inget id; resultatet sparas inte.");
      return;
    }
    if (job.status === "COMPLETED") {
      await saveCloudJobResult(job, recordingId, null);
      toast.success(RETRANSCRIBE_TEXTS.savedOnMeeting);
    } else {
      await markUploaded(recordingId, job.id);
      toast.success(RETRANSCRIBE_TEXTS.following);
    }
    return;
  }
  if (useSettingsStore.getState().cloudSync || job.status !== "COMPLETED") await followInView(job, recordingId, owner);
  else await storeHere(job, recordingId, owner);
}

function reportFailure(error: unknown): void {
  const message = error instanceof Error && error.message ? error.message : null;
  const extra = { action: "retranscribe" };
  if (isUnauthorized(error)) {
    useAuthStore.getState().clearSession();
    reportError("unauthorized", RETRANSCRIBE_TEXTS.sessionInvalid, extra);
    return;
  }
  const text = message ?? (error != null && String(error) !== "" ? String(error) : RETRANSCRIBE_TEXTS.unknownError);
  reportError(errorSlug(error), RETRANSCRIBE_TEXTS.failedPrefix + text, extra);
}

export async function retranscribe(separate: boolean): Promise<void> {
  const app = () => useAppStore.getState();
  if (!app().isOnline) {
    toast.error(RETRANSCRIBE_TEXTS.offline);
    return;
  }
  const shown = app().activeJob;
  if (shown?.audio_deleted) {
    toast.error(RETRANSCRIBE_TEXTS.audioDeleted);
    return;
  }
  const path = shown?.file_path || app().currentSessionPath;
  if (!path) {
    toast.error(RETRANSCRIBE_TEXTS.noFile);
    return;
  }
  const token = getToken();
  if (!token) {
    toast.error(RETRANSCRIBE_TEXTS.noToken);
    return;
  }
  const recordingId = shown ? shown.id : lastSessionId();
  const owner = takeViewOwner();
  if (recordingId !== null && !claimCloudJob(recordingId, PURPOSE)) {
    toast.info(RETRANSCRIBE_TEXTS.alreadyRunning);
    return;
  }
  const view = useHomeViewStore.getState();
  const ended = beginMeetingTask(recordingId, "retranscribe");
  app().setUploadStatus("uploading");
  try {
    const settings = useSettingsStore.getState();
    const participants = view.participants.length;
    const job = await uploadJob({
      label: "desktop_retranscribe",
      filePath: path,
      templateId: "general",
      token,
      performAnalysis: true,
      persist: settings.cloudSync,
      diarize: separate,
      numSpeakers: separate && participants > 0 ? participants : null,
      micSpeakers: separate && settings.micIsSingleSpeaker ? 1 : null,
      context: recordingId !== null ? { recordingId, purpose: PURPOSE } : null,
    });
    await handleJob(job, recordingId, owner);
  } catch (error) {
    console.error("Omtranskribering misslyckades:", error);
    if (noRecordingSince(owner)) app().setUploadStatus("error");
    if (owner.current()) app().setUploadedJobId(null);
    reportFailure(error);
  } finally {
    ended();
    if (recordingId !== null) releaseCloudJob(recordingId, PURPOSE);
  }
}
