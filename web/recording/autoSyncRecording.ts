// A recording that was not streamed, sent as a cloud job right after it was saved. The result
// goes to the recording's own row; the view follows only while it still shows that recording.
import { toast } from "sonner";
import { reportError, telemetryEvents } from "../analytics/telemetry";
import { errorSlug, isUnauthorized } from "../cloud/errors";
import { isActiveRecording, patchShownRecording, takeOnScreenOwner } from "../stores/shownRecording";
import { saveCloudJobResult } from "../cloud/saveCloudJobResult";
import { uploadJob } from "../cloud/uploadJob";
import { claimCloudJob, releaseCloudJob } from "../cloud/usePendingCloudJobsStore";
import { callNative } from "../native/commands";
import { emitPageEvent } from "../native/events";
import type { RecordingMode } from "../stores/constants";
import type { Recording } from "../stores/types";
import { useAppStore } from "../stores/useAppStore";
import { getToken, useAuthStore } from "../stores/useAuthStore";
import { useSettingsStore } from "../stores/useSettingsStore";

export const AUTO_SYNC_TEXTS = {
  noToken: "Autosynk misslyckades: Kunde inte hämta autentiseringstoken.",
  starting: (withAnalysis: boolean) =>
    `Påbörjar automatisk uppladdning (${withAnalysis ? "med analys" : "endast transkribering"})...`,
  savedOnMeeting: "Molntranskriberingen är klar och sparad på mötet.",
  uploadedAnalyzing: "Inspelningen är uppladdad! Analyserar i molnet...",
  uploadedTranscribing: "Inspelningen är uppladdad! Transkriberar med KB-Whisper Large...",
  localOnly: "Transkriberad med KB-Whisper Large (resultat endast lokalt).",
  unknownError: "Ett okänt fel inträffade vid autosynk.",
  failedPrefix: "Autosynk misslyckades: ",
} as const;

const PURPOSE = "autosync";

export async function autoSyncRecording(r: Recording, mode: RecordingMode): Promise<void> {
  const token = getToken();
  if (!token) {
    toast.error(AUTO_SYNC_TEXTS.noToken);
    return;
  }
  if (!claimCloudJob(r.id, PURPOSE)) return;
  const app = () => useAppStore.getState();
  // The upload's state belongs to this recording's session; a later one takes it over.
  const sessionIsMine = () => app().currentSessionId === String(r.id) && !app().isRecording;
  try {
    telemetryEvents.cloudSyncStarted();
    app().setUploadStatus("uploading");
    app().setErrorMessage(null);
    const withAnalysis = mode === "cloud_analysis";
    toast.success(AUTO_SYNC_TEXTS.starting(withAnalysis));
    const job = await uploadJob({
      label: "desktop_autosync",
      filePath: r.file_path,
      templateId: "general",
      token,
      performAnalysis: withAnalysis,
      persist: null,
      diarize: false,
      context: { recordingId: r.id, purpose: PURPOSE },
    });
    if (sessionIsMine()) app().setUploadStatus("success");
    if (!isActiveRecording(r.id)) {
      await saveCloudJobResult(job, r.id, null);
      telemetryEvents.cloudSyncCompleted(0);
      toast.success(AUTO_SYNC_TEXTS.savedOnMeeting);
    } else if (useSettingsStore.getState().cloudSync) {
      await callNative("update_recording_status", { id: r.id, status: "uploaded", cloudJobId: job.id });
      await emitPageEvent("recording-synced", null);
      if (patchShownRecording(r.id, { sync_status: "uploaded", cloud_job_id: job.id })) {
        app().setUploadedJobId(job.id);
        app().setProcessingStatus("PROCESSING");
      }
      toast.success(withAnalysis ? AUTO_SYNC_TEXTS.uploadedAnalyzing : AUTO_SYNC_TEXTS.uploadedTranscribing);
    } else {
      const words = await saveCloudJobResult(job, r.id, takeOnScreenOwner(r.id));
      telemetryEvents.cloudSyncCompleted(words);
      toast.success(AUTO_SYNC_TEXTS.localOnly);
    }
  } catch (error) {
    console.error("Auto-sync failed:", error);
    telemetryEvents.cloudSyncFailed(error);
    const message = error instanceof Error && error.message ? error.message : null;
    // The service no longer takes the session: the user signs in again (a pending job waits).
    if (isUnauthorized(error)) useAuthStore.getState().clearSession();
    if (sessionIsMine()) {
      app().setUploadStatus("error");
      app().setErrorMessage(message ?? AUTO_SYNC_TEXTS.unknownError);
    }
    reportError(
      errorSlug(error),
      AUTO_SYNC_TEXTS.failedPrefix + (message ?? (error != null && String(error) !== "" ? String(error) : "Okänt fel")),
      { action: "cloud_sync" },
    );
  } finally {
    releaseCloudJob(r.id, PURPOSE);
  }
}
