// A finished recording sent to the cloud service as a job: through the native upload command,
// or from the page when that command cannot read the file; asynchronous jobs are waited for by
// long polls and survive a restart through the pending store.
import { captureEvent } from "../analytics/telemetry";
import { callNative } from "../native/commands";
import { noticeText, unreadableAudioText } from "../lib/noticeText";
import { useRemoteConfigStore } from "../stores/remoteConfigStore";
import { getToken, useAuthStore } from "../stores/useAuthStore";
import { useSettingsStore } from "../stores/useSettingsStore";
import { longPollJob, postJob, uploadHttpError } from "./api";
import { cloudApiBase } from "./apiBase";
import { awaitCloudJob as waitForJob, isFinishedJob, settleCloudJob } from "./cloudJobWait";
import { jobUploadFields, type UploadField } from "./jobUploadFields";
import type { CloudJobContext } from "./pendingJobs";
import { refreshSession } from "./sessionRefresh";
import type { Job } from "./types";
import { MAX_UPLOAD_BYTES, refusedSizeFromReadError, tooLargeMessage, tooLongMessage } from "./uploadLimits";
import {
  nativeUploadFacts,
  pageUploadReporter,
  reportUploadOutcome,
  unreachableUploadFacts,
  uploadOutcomeFromStatus,
  type Capture,
  type UploadLabel,
} from "./uploadOutcome";
import { usePendingCloudJobsStore } from "./usePendingCloudJobsStore";

export const UNEXPECTED_ANSWER_TEXT = "Kunde inte ladda upp: oväntat svar från servern.";
export const CLOUD_JOBS_ASYNC_WAIT_MS = 10_000;
// The native upload's limit for one request: an asynchronous job answers at once, a
// synchronous one only when the service has transcribed it.
export const ASYNC_UPLOAD_TIMEOUT_S = 600;
export const SYNC_UPLOAD_TIMEOUT_S = 1_800;

const capture: Capture = (event, properties) => captureEvent(event, properties);

export function serverUnreachableError(base: string): Error {
  return new Error(
    `Kunde inte nå servern på "${base}". Kontrollera att servern är igång och att URL:en i inställningar är korrekt.`,
  );
}

// The size refusal's text; a refusal of a size the page thinks fits still says the limit.
function sizeRefusal(sizeBytes: number): string {
  return tooLargeMessage(Math.max(sizeBytes, MAX_UPLOAD_BYTES + 1)) ?? "";
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function waitAt(jobId: string, base: string, finish: () => void): Promise<Job> {
  return waitForJob({
    now: () => Date.now(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    pollSettings: () => {
      const { pollS, waitS } = useRemoteConfigStore.getState().asyncJobs;
      return { pollS, waitS };
    },
    getToken,
    poll: (waitS, token) => longPollJob(base, jobId, waitS, token),
    finish,
  });
}

const finishEntry = (context: CloudJobContext | null) => () => {
  if (context) usePendingCloudJobsStore.getState().finish(context.recordingId, context.purpose);
};

// The job of a pending entry, waited for at the given base.
export function awaitCloudJob(jobId: string, context: CloudJobContext, base: string = cloudApiBase()): Promise<Job> {
  return waitAt(jobId, base, finishEntry(context));
}

// A job answered by an upload: finished ones are settled, unfinished ones waited for. With a
// pending entry the job id is kept, so a restart can take the wait up again.
async function continueCloudJob(job: Job, context: CloudJobContext | null, base: string): Promise<Job> {
  if (isFinishedJob(job)) return settleCloudJob(job, finishEntry(context));
  if (context) usePendingCloudJobsStore.getState().setJobId(context.recordingId, context.purpose, job.id);
  return waitAt(job.id, base, finishEntry(context));
}

// Brings the account's asynchronous-job switch up to date with one refresh of the sign-in,
// waiting at most 10 s; then the job goes on with what is known.
async function knowCloudJobsAsync(): Promise<boolean> {
  if (useAuthStore.getState().cloudJobsAsync === null) {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<void>((resolve) => {
      timer = setTimeout(resolve, CLOUD_JOBS_ASYNC_WAIT_MS);
    });
    try {
      await Promise.race([refreshSession().catch(() => false), limit]);
    } finally {
      clearTimeout(timer);
    }
  }
  return useAuthStore.getState().cloudJobsAsync === true;
}

export interface UploadJobRequest {
  label: UploadLabel;
  filePath: string;
  templateId?: string;
  token: string;
  performAnalysis?: boolean;
  persist?: boolean | null;
  diarize?: boolean;
  numSpeakers?: number | null;
  micSpeakers?: number | null;
  context?: CloudJobContext | null;
  // Without a context only: an unfinished job the service accepted is returned as it is, not
  // waited for (the library's "Synka" leaves the rest to the service). A failed one still fails.
  untilAccepted?: boolean;
}

export async function uploadJob(request: UploadJobRequest): Promise<Job> {
  const settings = useSettingsStore.getState();
  const base = cloudApiBase();
  const context = request.context ?? null;
  const asynchronous = context !== null && (await knowCloudJobsAsync());
  const { maxCloudJobMinutes, uploadPolicy, asyncJobs } = useRemoteConfigStore.getState();

  let key: string | null = null;
  if (asynchronous && context) {
    const userId = useAuthStore.getState().userId ?? "";
    const entry = usePendingCloudJobsStore.getState().begin(context.recordingId, context.purpose, userId);
    if (entry.jobId) return awaitCloudJob(entry.jobId, context, base);
    key = entry.key;
  }

  const limit = asynchronous ? asyncJobs.maxMinutes : maxCloudJobMinutes;
  const fields: UploadField[] = jobUploadFields(settings, {
    templateId: request.templateId ?? "general",
    performAnalysis: request.performAnalysis ?? true,
    persist: request.persist,
    diarize: request.diarize ?? false,
    numSpeakers: request.numSpeakers,
    micSpeakers: request.micSpeakers,
    async: asynchronous,
  });

  let answer;
  try {
    answer = await callNative("upload_cloud_audio", {
      path: request.filePath,
      url: `${base}/jobs`,
      token: request.token,
      fields: fields.map(([name, value]) => [name, value]),
      maxBytes: MAX_UPLOAD_BYTES,
      maxMinutes: limit,
      opusBitratePerChannel: uploadPolicy.opusBitratePerChannel,
      wavWhenFits: uploadPolicy.onlyWhenNeeded,
      idempotencyKey: key,
      requestTimeoutSecs: asynchronous ? ASYNC_UPLOAD_TIMEOUT_S : SYNC_UPLOAD_TIMEOUT_S,
    });
  } catch (error) {
    const text = errorText(error);
    if (text.startsWith("UNSUPPORTED:")) {
      console.warn("Den inbyggda uppladdningen kunde inte läsa filen; laddar upp från sidan:", text);
      const job = await uploadWavDirect(request.label, request.filePath, request.token, fields, base, key);
      return asynchronous ? continueCloudJob(job, context, base) : checkedSyncJob(job, base, request.untilAccepted);
    }
    if (text.startsWith("NETWORK:")) {
      reportUploadOutcome(capture, unreachableUploadFacts(request.label, uploadPolicy.source))("failed_network");
      throw serverUnreachableError(base);
    }
    throw new Error(`Uppladdningen misslyckades: ${text}`, { cause: error });
  }

  const report = reportUploadOutcome(capture, nativeUploadFacts(request.label, answer, uploadPolicy.source));
  if (answer.outcome === "blocked_duration") {
    report("blocked_duration");
    throw new Error(tooLongMessage(answer.duration_secs, limit));
  }
  if (answer.outcome === "blocked_size") {
    report("blocked_size");
    throw new Error(sizeRefusal(answer.size_bytes));
  }
  report(uploadOutcomeFromStatus(answer.status), answer.status);
  if (answer.status < 200 || answer.status > 299) throw uploadHttpError(answer.status, answer.body);
  let job: Job;
  try {
    job = JSON.parse(answer.body) as Job;
  } catch {
    throw new Error(UNEXPECTED_ANSWER_TEXT);
  }
  return asynchronous ? continueCloudJob(job, context, base) : checkedSyncJob(job, base, request.untilAccepted);
}

// A synchronous answer is judged like an asynchronous one: a failed job fails, an unfinished
// one is waited for without a pending entry, unless only the acceptance was asked for.
async function checkedSyncJob(job: Job, base: string, untilAccepted = false): Promise<Job> {
  if (typeof job !== "object" || job === null || typeof job.status !== "string") return job;
  if (untilAccepted && !isFinishedJob(job)) return job;
  return continueCloudJob(job, null, base);
}

// POST /jobs from the page, for a WAV the native command cannot read. Nothing over the upload
// limit is read into the page.
export async function uploadWavDirect(
  label: UploadLabel,
  filePath: string,
  token: string,
  fields: readonly UploadField[],
  base: string,
  key: string | null,
): Promise<Job> {
  let bytes: Uint8Array;
  try {
    bytes = await callNative("read_audio_file", { path: filePath, maxBytes: MAX_UPLOAD_BYTES });
  } catch (error) {
    const refused = refusedSizeFromReadError(error);
    if (refused !== null) {
      reportUploadOutcome(capture, {
        ...unreachableUploadFacts(label, ""),
        sizeBytes: refused,
        format: "wav",
        policySource: null,
      })("blocked_size");
      throw new Error(sizeRefusal(refused), { cause: error });
    }
    throw new Error(unreadableAudioText(filePath, errorText(error)), { cause: error });
  }
  const report = pageUploadReporter(capture, label, bytes);
  const tooLarge = tooLargeMessage(bytes.length);
  if (tooLarge) {
    report("blocked_size");
    throw new Error(tooLarge);
  }
  const name = filePath.split(/[/\\]/u).pop() || "session.wav";
  let response: Response;
  try {
    response = await postJob(base, { bytes, name, type: "audio/wav" }, fields, token, key);
  } catch (error) {
    report("failed_network");
    if (error instanceof TypeError) throw serverUnreachableError(base);
    throw new Error(`Uppladdningen misslyckades: ${noticeText(error)}`, { cause: error });
  }
  report(uploadOutcomeFromStatus(response.status), response.status);
  if (response.status < 200 || response.status > 299) throw uploadHttpError(response.status, await response.text());
  return (await response.json()) as Job;
}
