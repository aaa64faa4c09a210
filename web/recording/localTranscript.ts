import type { TranscriptionChunk } from "../native/records";
import type { LiveSegment } from "../stores/types";
import type { CancelGeneration } from "./cancelGeneration";

// A time the native side could not give crosses as null (JSON has no NaN).
const seconds = (value: number | null, fallback: number) =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

// The live segment of a local transcription chunk, or null when the cancel filter drops it. The
// text is taken as it came; a missing time is the arrival time in seconds.
export function localChunkSegment(
  payload: TranscriptionChunk | null | undefined,
  nowMs: number,
  filter: CancelGeneration,
): LiveSegment | null {
  if (!payload || !filter.accept(payload.generation)) return null;
  const now = nowMs / 1000;
  return {
    text: payload.text,
    start_time: seconds(payload.start, now),
    end_time: seconds(payload.end, now),
    timestamp: nowMs,
    speaker: payload.source,
  };
}

// The text of a "transcription-error" event as the toast shows it.
export function transcriptionErrorMessage(payload: unknown): string {
  if (typeof payload === "string") return payload;
  if (payload instanceof Error) return payload.message;
  return payload == null ? "" : String(payload);
}

// Whether a recogniser error is still to be shown. Every segment of a recording fails the same
// way when the recogniser or its model is missing, so each text is told once per recording
// (`recording`: its owner's generation, null before the first one).
export function createErrorNotices(): { shouldTell(message: string, recording: number | null): boolean } {
  let current: number | null = null;
  let told = new Set<string>();
  return {
    shouldTell(message, recording) {
      if (recording !== current) {
        current = recording;
        told = new Set();
      }
      if (told.has(message)) return false;
      told.add(message);
      return true;
    },
  };
}
