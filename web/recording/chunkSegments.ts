import type { LiveSegment } from "../stores/types";
import { trimChunkOverlap } from "./chunkOverlap";

// A speech chunk of one channel as the native side hands it over, the audio a whole WAV file.
export interface CloudChunk {
  audio: Uint8Array;
  speaker: string;
  start: number;
  duration: number;
}

// The live segment a chunk's text makes.
export function segmentFromChunk(chunk: CloudChunk, text: string): LiveSegment {
  return {
    text: text.trim(),
    start_time: chunk.start,
    end_time: chunk.start + chunk.duration,
    timestamp: chunk.start * 1000,
    speaker: chunk.speaker,
  };
}

// The list with the segment placed in time order and the words it shares with its speaker's
// neighbours removed, or null when it adds no text.
export function insertChunkSegment<T extends LiveSegment>(segments: readonly T[], segment: T): T[] | null {
  let at = segments.length;
  while (at > 0 && (segments[at - 1] as T).start_time > segment.start_time) at--;

  let previous: T | undefined;
  for (let i = at - 1; i >= 0; i--) {
    if ((segments[i] as T).speaker === segment.speaker) {
      previous = segments[i];
      break;
    }
  }
  const text = (previous ? trimChunkOverlap(previous.text, segment.text) : segment.text).trim();
  if (text === "") return null;

  const list = [...segments.slice(0, at), { ...segment, text }, ...segments.slice(at)];
  for (let i = at + 1; i < list.length; i++) {
    const following = list[i] as T;
    if (following.speaker !== segment.speaker) continue;
    const trimmed = trimChunkOverlap(text, following.text).trim();
    if (trimmed !== "" && trimmed !== following.text) list[i] = { ...following, text: trimmed };
    break;
  }
  return list;
}

const asBytes = (audio: unknown): Uint8Array | null => {
  if (audio instanceof Uint8Array) return audio;
  if (audio instanceof ArrayBuffer) return new Uint8Array(audio);
  if (Array.isArray(audio)) return Uint8Array.from(audio as number[]);
  return null;
};

// The chunk of a "cloud-chunk-ready" payload, its audio kept as bytes; null when it is malformed.
export function readCloudChunk(payload: unknown): CloudChunk | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const audio = asBytes(p.audio);
  if (!audio || typeof p.speaker !== "string" || typeof p.start !== "number" || !Number.isFinite(p.start)) return null;
  const duration = typeof p.duration === "number" && Number.isFinite(p.duration) ? p.duration : 0;
  return { audio, speaker: p.speaker, start: p.start, duration };
}
