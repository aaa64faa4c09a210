// A recording's upload as a cloud job that returns as soon as the service has accepted it (no
// job context, so no waiting for the result): the library's "Synka".
import { captureEvent } from "../analytics/telemetry";
import { callNative } from "../native/commands";
import { useRemoteConfigStore } from "../stores/remoteConfigStore";
import { useSettingsStore } from "../stores/useSettingsStore";
import { uploadHttpError } from "./api";
import { cloudApiBase } from "./apiBase";
import { jobUploadFields } from "./jobUploadFields";
import type { Job } from "./types";
import { MAX_UPLOAD_BYTES, tooLargeMessage, tooLongMessage } from "./uploadLimits";
import {
  nativeUploadFacts,
  reportUploadOutcome,
  unreachableUploadFacts,
  uploadOutcomeFromStatus,
  type UploadLabel,
} from "./uploadOutcome";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export interface RecordingUploadOptions {
  templateId?: string;
  performAnalysis: boolean;
  persist?: boolean | null;
}

export async function uploadRecordingJob(
  label: UploadLabel,
  filePath: string,
  token: string,
  options: RecordingUploadOptions,
): Promise<Job> {
  const settings = useSettingsStore.getState();
  const { maxCloudJobMinutes, uploadPolicy } = useRemoteConfigStore.getState();
  const fields = jobUploadFields(settings, { ...options, diarize: false });
  const base = cloudApiBase();
  let answer;
  try {
    answer = await callNative("upload_cloud_audio", {
      path: filePath,
      url: `${base}/jobs`,
      token,
      fields: fields.map(([name, value]) => [name, value]),
      maxBytes: MAX_UPLOAD_BYTES,
      maxMinutes: maxCloudJobMinutes,
      opusBitratePerChannel: uploadPolicy.opusBitratePerChannel,
      wavWhenFits: uploadPolicy.onlyWhenNeeded,
      idempotencyKey: null,
      requestTimeoutSecs: null,
    });
  } catch (error) {
    const text = errorText(error);
    if (text.startsWith("NETWORK:")) {
      reportUploadOutcome(captureEvent, unreachableUploadFacts(label, uploadPolicy.source))("failed_network");
      throw new Error(
        `Kunde inte nå servern på "${base}". Kontrollera att servern är igång och att URL:en i inställningar är korrekt.`,
        { cause: error },
      );
    }
    throw new Error(`Uppladdningen misslyckades: ${text}`, { cause: error });
  }
  const report = reportUploadOutcome(captureEvent, nativeUploadFacts(label, answer, uploadPolicy.source));
  if (answer.outcome === "blocked_duration") {
    report("blocked_duration");
    throw new Error(tooLongMessage(answer.duration_secs, maxCloudJobMinutes));
  }
  if (answer.outcome === "blocked_size") {
    report("blocked_size");
    throw new Error(tooLargeMessage(answer.size_bytes) ?? `Uppladdningen misslyckades: ${answer.size_bytes} byte`);
  }
  report(uploadOutcomeFromStatus(answer.status), answer.status);
  if (answer.status < 200 || answer.status > 299) throw uploadHttpError(answer.status, answer.body);
  try {
    return JSON.parse(answer.body) as Job;
  } catch (error) {
    throw new Error("Kunde inte ladda upp: oväntat svar från servern.", { cause: error });
  }
}
