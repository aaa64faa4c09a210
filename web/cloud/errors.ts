// Error classes of the cloud client. Callers test the name, so each class sets its own.

export type AnalyzeConflict = "request_in_progress" | "idempotency_key_reused";

export class ChunkHttpError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = "ChunkHttpError";
    this.status = status;
  }
}

export class MissingTokenError extends Error {
  constructor() {
    super("Ingen autentiseringstoken");
    this.name = "MissingTokenError";
  }
}

export class AnalyzeHttpError extends Error {
  readonly status: number;
  readonly detail: string;
  readonly conflict: AnalyzeConflict | null;
  constructor(message: string, status: number, detail: string, conflict: AnalyzeConflict | null) {
    super(message);
    this.name = "AnalyzeHttpError";
    this.status = status;
    this.detail = detail;
    this.conflict = conflict;
  }
}

export class CloudJobNotFoundError extends Error {
  constructor(detail: string) {
    super(`Re-analys (moln) misslyckades: ${detail}`);
    this.name = "CloudJobNotFoundError";
  }
}

// GET /jobs/{id} answered 404: the service no longer has the job.
export class JobGoneError extends Error {
  constructor(detail: string) {
    super(`Misslyckades att hämta jobb: ${detail}`);
    this.name = "JobGoneError";
  }
}

// The service refused the session (a 401 from any endpoint); the message starts "Unauthorized: ".
// `isUnauthorized` is the one test for it: callers sign the user out on it.
export class UnauthorizedError extends Error {
  constructor(detail: string) {
    super(`Unauthorized: ${detail}`);
    this.name = "UnauthorizedError";
  }
}

function errorName(error: unknown): string | undefined {
  return error instanceof Error ? error.name : undefined;
}

export function isAnalyzeHttpError(error: unknown): error is AnalyzeHttpError {
  return error instanceof AnalyzeHttpError || errorName(error) === "AnalyzeHttpError";
}

export function isCloudJobNotFoundError(error: unknown): error is CloudJobNotFoundError {
  return error instanceof CloudJobNotFoundError || errorName(error) === "CloudJobNotFoundError";
}

export function isJobGoneError(error: unknown): error is JobGoneError {
  return error instanceof JobGoneError || errorName(error) === "JobGoneError";
}

export function isUnauthorized(error: unknown): error is UnauthorizedError {
  return error instanceof UnauthorizedError || errorName(error) === "UnauthorizedError";
}

const retryableChunkStatuses = new Set([408, 500, 502, 503, 504]);

// Whether a failed chunk is worth sending again: network failures and passing server trouble.
export function isRetryableChunkError(error: unknown): boolean {
  const name = errorName(error);
  if (name === "MissingTokenError" || name === "UnauthorizedError") return false;
  if (name === "ChunkHttpError") return retryableChunkStatuses.has((error as ChunkHttpError).status);
  return true;
}

// The analytics code of an error, from the meaning its message carries.
export function errorSlug(error: unknown): string {
  if (isUnauthorized(error)) return "unauthorized";
  const message =
    error instanceof Error
      ? error.message
      : typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string"
        ? (error as { message: string }).message
        : String(error);
  const tests: [RegExp, string][] = [
    [/session är inte längre giltig/i, "unauthorized"],
    [/^(för stort|för långt)/i, "file_too_large"],
    [/hastighetsgräns/i, "rate_limited"],
    [/otillgänglig/i, "unavailable"],
    [/internetanslutning|offline/i, "offline"],
    [/raderad/i, "audio_deleted"],
  ];
  for (const [pattern, slug] of tests) if (pattern.test(message)) return slug;
  return "unknown";
}

// The kind of a 409 from the analysis endpoint, from its error code header or its detail.
export function analyzeConflictKind(code: string | null | undefined, detail: string): AnalyzeConflict | null {
  if (code === "request_in_progress" || code === "idempotency_key_reused") return code;
  const lower = detail.toLowerCase();
  if (lower.includes("pågår")) return "request_in_progress";
  if (lower.includes("redan använd") || lower.includes("ny nyckel")) return "idempotency_key_reused";
  return null;
}
