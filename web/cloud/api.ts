import { useSettingsStore } from "../stores/useSettingsStore";
import { builtInApiBase, cloudApiBase } from "./apiBase";
import {
  AnalyzeHttpError,
  ChunkHttpError,
  CloudJobNotFoundError,
  JobGoneError,
  UnauthorizedError,
  analyzeConflictKind,
} from "./errors";
import { asBlobPart, bearer, detailFromBody, errorDetail, followSignal, isOk, withTimeLimit } from "./http";
import type {
  Analysis,
  ChunkTranscript,
  DiarizationTurn,
  Job,
  LiveSessionGrant,
  Naming,
  NamingRequest,
  NamingTurn,
  RemoteConfigAnswer,
} from "./types";

export { builtInApiBase, cloudApiBase, normalizeApiBase } from "./apiBase";
export * from "./errors";
export { TIME_LIMIT_TEXT } from "./http";
export type * from "./types";

export const PROTOCOL_NAMING_MAX_CHARS = 250_000;

// How long a request may take before it counts as failed.
export const TIME_LIMITS_MS = {
  analyze: 180_000,
  identifySpeakers: 120_000,
  diarize: 600_000,
  postJob: 600_000,
} as const;

function language(): string {
  return useSettingsStore.getState().transcriptionLanguage || "sv";
}

// POST /transcribe-chunk: one WAV chunk of one speaker.
export async function transcribeChunk(
  audio: Uint8Array | ArrayBuffer,
  speaker: string,
  start: number | null | undefined,
  token: string,
  signal?: AbortSignal,
): Promise<ChunkTranscript> {
  const form = new FormData();
  form.append("file", new Blob([asBlobPart(audio)], { type: "audio/wav" }), "chunk.wav");
  form.append("language", language());
  form.append("speaker", speaker);
  if (typeof start === "number") form.append("start", String(start));
  const response = await fetch(`${cloudApiBase()}/transcribe-chunk`, {
    method: "POST",
    headers: bearer(token),
    body: form,
    signal,
  });
  if (!isOk(response)) {
    const detail = await errorDetail(response);
    if (response.status === 401) throw new UnauthorizedError(detail);
    throw new ChunkHttpError(`Chunk-transkribering misslyckades: ${detail}`, response.status);
  }
  return (await response.json()) as ChunkTranscript;
}

// The error of a failed job upload, from its status and its answer body.
export function uploadHttpError(status: number, body: string): Error {
  const detail = detailFromBody(body);
  if (status === 401) return new UnauthorizedError(detail);
  if (status === 413) return new Error(detail.startsWith("För långt:") ? detail : `För stort: ${detail}`);
  return new Error(`Kunde inte ladda upp: ${detail}`);
}

export interface JobUploadFile {
  bytes: Uint8Array | ArrayBuffer;
  name: string;
  type: string;
}

// POST /jobs from the page: the file first, then the text fields in their order. Resolves with
// the raw answer so that the job flow can report its status before judging it.
export function postJob(
  base: string,
  file: JobUploadFile,
  fields: readonly (readonly [string, string])[],
  token: string,
  idempotencyKey?: string | null,
  signal?: AbortSignal,
): Promise<Response> {
  const form = new FormData();
  form.append("file", new Blob([asBlobPart(file.bytes)], { type: file.type }), file.name);
  for (const [name, value] of fields) form.append(name, value);
  const headers: Record<string, string> = bearer(token);
  if (idempotencyKey) headers["X-Idempotency-Key"] = idempotencyKey;
  return withTimeLimit(TIME_LIMITS_MS.postJob, signal, (limited) =>
    fetch(`${base}/jobs`, { method: "POST", headers, body: form, signal: limited }),
  );
}

export type LongPollResult =
  | { kind: "job"; job: Job }
  | { kind: "gone" }
  | { kind: "retry"; status: number }
  | { kind: "no_answer"; error: unknown };

export function longPollTimeoutMs(waitS: number): number {
  return waitS * 1000 + 15_000;
}

// GET /jobs/{id}?wait={s}: one long poll, aborted after the wait plus 15 s. A 401 fails;
// everything else is a result for the waiting loop to act on.
// An abort of the caller's signal rejects with the signal's reason.
export async function longPollJob(
  base: string,
  jobId: string,
  waitS: number,
  token: string,
  signal?: AbortSignal,
): Promise<LongPollResult> {
  const controller = new AbortController();
  const unfollow = followSignal(controller, signal);
  const timer = setTimeout(() => controller.abort(), longPollTimeoutMs(waitS));
  try {
    let response: Response;
    try {
      response = await fetch(`${base}/jobs/${encodeURIComponent(jobId)}?wait=${waitS}`, {
        headers: bearer(token),
        signal: controller.signal,
      });
    } catch (error) {
      signal?.throwIfAborted();
      return { kind: "no_answer", error };
    }
    if (response.status === 401) throw new UnauthorizedError(await errorDetail(response));
    if (response.status === 404) return { kind: "gone" };
    if (!isOk(response)) return { kind: "retry", status: response.status };
    try {
      return { kind: "job", job: (await response.json()) as Job };
    } catch (error) {
      return { kind: "no_answer", error };
    }
  } finally {
    clearTimeout(timer);
    unfollow();
  }
}

// GET /jobs/{id}. The id is URI-encoded so that no id can reach another path. A vanished job
// fails with `JobGoneError`, a refused sign-in with `UnauthorizedError`; both keep the texts
// of any other failure's kind, so callers that only read the message see no change.
export async function getJob(jobId: string, token: string, signal?: AbortSignal): Promise<Job> {
  const response = await fetch(`${cloudApiBase()}/jobs/${encodeURIComponent(jobId)}`, {
    headers: bearer(token),
    signal,
  });
  if (!isOk(response)) {
    const detail = await errorDetail(response);
    if (response.status === 404) throw new JobGoneError(detail);
    if (response.status === 401) throw new UnauthorizedError(detail);
    throw new Error(`Misslyckades att hämta jobb: ${detail}`);
  }
  return (await response.json()) as Job;
}

// POST /jobs/{id}/reanalyze: new minutes for a job kept in the cloud.
export async function reanalyzeJob(
  jobId: string,
  templateId = "general",
  token: string,
  signal?: AbortSignal,
): Promise<Job> {
  const form = new FormData();
  form.append("template_id", templateId);
  const response = await fetch(`${cloudApiBase()}/jobs/${encodeURIComponent(jobId)}/reanalyze`, {
    method: "POST",
    headers: bearer(token),
    body: form,
    signal,
  });
  if (!isOk(response)) {
    const detail = await errorDetail(response);
    if (response.status === 401) throw new UnauthorizedError(detail);
    if (response.status === 404) throw new CloudJobNotFoundError(detail);
    throw new Error(`Re-analys (moln) misslyckades: ${detail}`);
  }
  return (await response.json()) as Job;
}

// Characters of a naming block as the service counts them (UTF-16 code units).
export function namingChars(naming: NamingRequest): number {
  let sum = 0;
  for (const turn of naming.turns) sum += turn.text.length + turn.speaker.length;
  for (const hint of naming.participantHints) sum += hint.length;
  return sum;
}

export interface ReanalyzeOptions {
  idempotencyKey?: string;
  naming?: NamingRequest;
  signal?: AbortSignal;
}

// POST /analyze: minutes of a text, with speaker naming when the block is small enough.
export async function reanalyzeTranscript(
  text: string,
  templateId = "general",
  token: string,
  options: ReanalyzeOptions = {},
): Promise<Analysis> {
  const body: Record<string, unknown> = { text, template_id: templateId };
  const naming = options.naming;
  if (naming && naming.turns.length > 0 && namingChars(naming) <= PROTOCOL_NAMING_MAX_CHARS) {
    body.turns = naming.turns;
    body.participant_hints = naming.participantHints;
    body.name_speakers = true;
  }
  const headers: Record<string, string> = { ...bearer(token), "Content-Type": "application/json" };
  if (options.idempotencyKey) headers["X-Idempotency-Key"] = options.idempotencyKey;
  return withTimeLimit(TIME_LIMITS_MS.analyze, options.signal, async (signal) => {
    const response = await fetch(`${cloudApiBase()}/analyze`, {
      method: "POST",
      headers,
      body: JSON.stringify(body),
      signal,
    });
    return analysisAnswer(response);
  });
}

async function analysisAnswer(response: Response): Promise<Analysis> {
  if (!isOk(response)) {
    const detail = await errorDetail(response);
    const status = response.status;
    if (status === 401) throw new UnauthorizedError(detail);
    const message = status === 413 ? `För stort: ${detail}` : `Re-analys misslyckades: ${detail}`;
    const conflict = status === 409 ? analyzeConflictKind(response.headers.get("X-Error-Code"), detail) : null;
    throw new AnalyzeHttpError(message, status, detail, conflict);
  }
  return (await response.json()) as Analysis;
}

// POST /identify-speakers: names for the speakers of some turns.
export async function identifySpeakers(
  turns: NamingTurn[],
  participantHints: string[],
  token: string,
  signal?: AbortSignal,
): Promise<Naming> {
  return withTimeLimit(TIME_LIMITS_MS.identifySpeakers, signal, async (limited) => {
    const response = await fetch(`${cloudApiBase()}/identify-speakers`, {
      method: "POST",
      headers: { ...bearer(token), "Content-Type": "application/json" },
      body: JSON.stringify({ turns, participant_hints: participantHints }),
      signal: limited,
    });
    return namingAnswer(response);
  });
}

async function namingAnswer(response: Response): Promise<Naming> {
  if (!isOk(response)) {
    const detail = await errorDetail(response);
    if (response.status === 401) throw new UnauthorizedError(detail);
    if (response.status === 413) throw new Error(`För stort: ${detail}`);
    throw new Error(`Talaridentifiering misslyckades: ${detail}`);
  }
  return (await response.json()) as Naming;
}

// POST /diarize: speaker turns of the meeting channel. `onStatus` hears the HTTP status first.
export async function postDiarize(
  wav: Uint8Array | ArrayBuffer,
  token: string,
  onStatus?: (status: number) => void,
  signal?: AbortSignal,
): Promise<DiarizationTurn[]> {
  const form = new FormData();
  form.append("file", new Blob([asBlobPart(wav)], { type: "audio/wav" }), "meeting.wav");
  return withTimeLimit(TIME_LIMITS_MS.diarize, signal, async (limited) => {
    const response = await fetch(`${cloudApiBase()}/diarize`, {
      method: "POST",
      headers: bearer(token),
      body: form,
      signal: limited,
    });
    onStatus?.(response.status);
    return diarizeAnswer(response);
  });
}

async function diarizeAnswer(response: Response): Promise<DiarizationTurn[]> {
  if (!isOk(response)) {
    const detail = await errorDetail(response);
    const status = response.status;
    if (status === 401) throw new UnauthorizedError(detail);
    if (status === 413) throw new Error(`För stort: ${detail}`);
    if (status === 503) throw new Error(`Otillgänglig: ${detail}`);
    throw new Error(`Diarisering misslyckades: ${detail}`);
  }
  const answer = (await response.json()) as { turns?: unknown };
  return Array.isArray(answer?.turns) ? (answer.turns as DiarizationTurn[]) : [];
}

// POST /live-diarize: a live separation session, or a refusal that is not an error.
export async function mintLiveSession(token: string, signal?: AbortSignal): Promise<LiveSessionGrant> {
  const response = await fetch(`${cloudApiBase()}/live-diarize`, { method: "POST", headers: bearer(token), signal });
  if (response.status === 503) return { granted: false, id: null, url: null, reason: "disabled" };
  if (response.status === 429) return { granted: false, id: null, url: null, reason: "rate_limited" };
  if (!isOk(response)) {
    const detail = await errorDetail(response);
    if (response.status === 401) throw new UnauthorizedError(detail);
    throw new Error(`Live-mintning misslyckades: ${detail}`);
  }
  return (await response.json()) as LiveSessionGrant;
}

// GET /live-diarize/{id}: tells the service that a live session has ended.
export async function reconcileLiveSession(sessionId: string, token: string, signal?: AbortSignal): Promise<unknown> {
  const response = await fetch(`${cloudApiBase()}/live-diarize/${encodeURIComponent(sessionId)}`, {
    headers: bearer(token),
    signal,
  });
  if (!isOk(response)) throw new Error(`Live-reconcile misslyckades (${response.status}).`);
  return response.json();
}

// GET /system/config on the built-in base, without authentication.
export async function fetchSystemConfig(timeoutMs?: number, signal?: AbortSignal): Promise<RemoteConfigAnswer> {
  const controller = new AbortController();
  const unfollow = followSignal(controller, signal);
  const timer = timeoutMs === undefined ? undefined : setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch(`${builtInApiBase()}/system/config`, {
      headers: { "Cache-Control": "no-cache" },
      signal: controller.signal,
    });
    if (!isOk(response)) throw new Error(`Konfigurationen kunde inte hämtas (${response.status}).`);
    return (await response.json()) as RemoteConfigAnswer;
  } finally {
    if (timer !== undefined) clearTimeout(timer);
    unfollow();
  }
}

// POST /system/register on the built-in base; true when the service accepted it.
export async function registerInstall(signal?: AbortSignal): Promise<boolean> {
  const response = await fetch(`${builtInApiBase()}/system/register`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: "{}",
    signal,
  });
  return isOk(response);
}

// GET /auth/desktop-poll?nonce=: the sign-in flow reads the status and the session answer.
export function pollDesktopAuth(nonce: string, signal?: AbortSignal): Promise<Response> {
  return fetch(`${builtInApiBase()}/auth/desktop-poll?nonce=${encodeURIComponent(nonce)}`, { signal });
}

// POST /auth/desktop-refresh: the keep-alive reads the status and the session answer.
export function refreshDesktopSession(token: string, signal?: AbortSignal): Promise<Response> {
  return fetch(`${builtInApiBase()}/auth/desktop-refresh`, { method: "POST", headers: bearer(token), signal });
}
