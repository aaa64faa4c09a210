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
  options: { idempotencyKey: string },
) => Promise<Analysis>;

export interface AnalyzeWithRetryRequest {
  text: string;
  templateId: string;
  token: string;
  keys: AnalyzeKeyStore;
  call: AnalyzeCall;
  sleep?: (ms: number) => Promise<void>;
}

const inProgressWaits = [2_000, 4_000, 8_000, 16_000];
const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Asks for minutes, waiting while the same request is still running at the service and taking
// a fresh key once when the service says the key was used for something else.
export async function analyzeWithRetry(request: AnalyzeWithRetryRequest): Promise<Analysis> {
  const { text, templateId, token, keys, call } = request;
  const sleep = request.sleep ?? defaultSleep;
  let key = keys.keyFor(text, templateId);
  let waits = 0;
  let renewed = false;
  for (;;) {
    try {
      const answer = await call(text, templateId, token, { idempotencyKey: key });
      keys.done(text, templateId);
      return answer;
    } catch (error) {
      if (!isAnalyzeHttpError(error) || error.status !== 409) throw error;
      if (error.conflict === "request_in_progress" && waits < inProgressWaits.length) {
        await sleep(inProgressWaits[waits]!);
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
