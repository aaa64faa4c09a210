import { isRetryableChunkError, MissingTokenError } from "../cloud/errors";
import type { LiveSegment } from "../stores/types";
import type { Capture, Clock, Random } from "./clock";
import { type CloudChunk, segmentFromChunk } from "./chunkSegments";
import { LOG } from "./recordingTexts";

const RETRY_BASE_MS = [500, 1_500, 3_500, 7_000] as const;

// A chunk request that has not answered by then is given up and counts as a network failure.
export const CHUNK_REQUEST_LIMIT_MS = 60_000;

// The wait before attempt n + 1, or null when attempt n was the last.
export function chunkRetryDelay(attempt: number, random: Random = Math.random): number | null {
  const base = RETRY_BASE_MS[attempt];
  if (base === undefined) return null;
  return Math.round(base * (0.8 + 0.4 * random()));
}

export class ChunkTimeoutError extends Error {
  constructor(limitMs: number) {
    super(`Chunk request gave no answer within ${limitMs / 1000} s`);
    this.name = "ChunkTimeoutError";
  }
}

export interface ChunkAnswer {
  text?: string | null;
}

export type TranscribeChunk = (
  audio: Uint8Array,
  speaker: string,
  start: number,
  token: string,
  signal: AbortSignal,
) => Promise<ChunkAnswer>;

export interface ChunkSurroundings {
  getToken: () => string | null | undefined;
  transcribe: TranscribeChunk;
  isStale: () => boolean;
  sleep: (ms: number) => Promise<void>;
  apply: (segment: LiveSegment) => void;
  capture: Capture;
  onSuccess: () => void;
  onFailure: (message: string) => void;
  log: (message: string, ...details: unknown[]) => void;
  clock: Clock;
  random?: Random;
  requestLimitMs?: number;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// One request, ended with a ChunkTimeoutError when it takes longer than the limit.
function transcribeWithin(chunk: CloudChunk, token: string, s: ChunkSurroundings): Promise<ChunkAnswer> {
  const limit = s.requestLimitMs ?? CHUNK_REQUEST_LIMIT_MS;
  const controller = new AbortController();
  return new Promise<ChunkAnswer>((resolve, reject) => {
    const timer = s.clock.setTimeout(() => {
      reject(new ChunkTimeoutError(limit));
      controller.abort();
    }, limit);
    s.transcribe(chunk.audio, chunk.speaker, chunk.start, token, controller.signal).then(
      (answer) => {
        s.clock.clearTimeout(timer);
        resolve(answer);
      },
      (error: unknown) => {
        s.clock.clearTimeout(timer);
        reject(error);
      },
    );
  });
}

// The chunk's text and the number of attempts it took, or null when it failed or went stale.
export async function transcribeChunkWithRetry(
  chunk: CloudChunk,
  s: ChunkSurroundings,
): Promise<{ text: string; attempts: number } | null> {
  for (let attempt = 0; ; attempt++) {
    try {
      const token = s.getToken();
      if (!token) throw new MissingTokenError();
      const answer = await transcribeWithin(chunk, token, s);
      return { text: typeof answer?.text === "string" ? answer.text.trim() : "", attempts: attempt + 1 };
    } catch (error) {
      if (s.isStale()) return null;
      const wait = isRetryableChunkError(error) ? chunkRetryDelay(attempt, s.random) : null;
      if (wait !== null) {
        await s.sleep(wait);
        if (s.isStale()) return null;
        continue;
      }
      const message = messageOf(error);
      s.capture("cloud_chunk_error", { speaker: chunk.speaker, message: message.slice(0, 140), attempts: attempt + 1 });
      s.onFailure(message);
      return null;
    }
  }
}

// The whole work on one chunk: its text goes into the transcript.
export async function handleCloudChunk(chunk: CloudChunk, s: ChunkSurroundings): Promise<void> {
  const result = await transcribeChunkWithRetry(chunk, s);
  if (!result || s.isStale()) return;
  s.onSuccess();
  try {
    if (result.text !== "") {
      s.apply(segmentFromChunk(chunk, result.text));
      s.capture("cloud_chunk_ok", { speaker: chunk.speaker, attempts: result.attempts });
    } else {
      s.capture("cloud_chunk_empty", { speaker: chunk.speaker, attempts: result.attempts });
    }
  } catch (error) {
    s.log(LOG.chunkNotApplied, error);
  }
}
