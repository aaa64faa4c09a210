import { isAnalyzeHttpError } from "./errors";
import type { Analysis } from "./types";

// One idempotency key per (template, text), so that repeated or retried requests for the same
// minutes are recognised by the service. Nothing is persisted.
export class AnalyzeKeyStore {
  static readonly MAX_PENDING = 20;
  private readonly pending = new Map<string, string>();
  private readonly newKey: () => string;

  constructor(newKey: () => string = () => crypto.randomUUID()) {
    this.newKey = newKey;
  }

  static id(text: string, templateId: string): string {
    return `${templateId}\u0000${text}`;
  }

  keyFor(text: string, templateId: string): string {
    return this.pending.get(AnalyzeKeyStore.id(text, templateId)) ?? this.renew(text, templateId);
  }

  renew(text: string, templateId: string): string {
    const id = AnalyzeKeyStore.id(text, templateId);
    const key = this.newKey();
    this.pending.delete(id);
    this.pending.set(id, key);
    while (this.pending.size > AnalyzeKeyStore.MAX_PENDING) {
      const oldest = this.pending.keys().next().value as string;
      this.pending.delete(oldest);
    }
    return key;
  }

  done(text: string, templateId: string): void {
    this.pending.delete(AnalyzeKeyStore.id(text, templateId));
  }
}

export type AnalyzeCall = (
  text: string,
  templateId: string,
  token: string,
  options: { idempotencyKey: string; signal?: AbortSignal },
) => Promise<Analysis>;

export interface AnalyzeWithRetryRequest {
  text: string;
  templateId: string;
  token: string;
  keys: AnalyzeKeyStore;
  call: AnalyzeCall;
  // Ends the waiting and the requests; the promise rejects with the signal's reason.
  signal?: AbortSignal;
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
}

const inProgressWaits = [2_000, 4_000, 8_000, 16_000];
// A wait that an abort ends at once, rejecting with the signal's reason.
export function abortableSleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    if (signal?.aborted) return reject(signal.reason);
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal!.reason);
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

// Asks for minutes, waiting while the same request is still running at the service and taking
// a fresh key once when the service says the key was used for something else.
export async function analyzeWithRetry(request: AnalyzeWithRetryRequest): Promise<Analysis> {
  const { text, templateId, token, keys, call, signal } = request;
  const sleep = request.sleep ?? abortableSleep;
  let key = keys.keyFor(text, templateId);
  let waits = 0;
  let renewed = false;
  for (;;) {
    signal?.throwIfAborted();
    try {
      const answer = await call(
        text,
        templateId,
        token,
        signal ? { idempotencyKey: key, signal } : { idempotencyKey: key },
      );
      keys.done(text, templateId);
      return answer;
    } catch (error) {
      if (!isAnalyzeHttpError(error) || error.status !== 409) throw error;
      if (error.conflict === "request_in_progress" && waits < inProgressWaits.length) {
        await sleep(inProgressWaits[waits]!, signal);
        waits += 1;
        continue;
      }
      if (error.conflict === "idempotency_key_reused" && !renewed) {
        key = keys.renew(text, templateId);
        renewed = true;
        continue;
      }
      if (error.conflict !== "request_in_progress") keys.done(text, templateId);
      throw error;
    }
  }
}
