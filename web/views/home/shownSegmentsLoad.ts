import type { Segment } from "../../native/records";
import type { LiveSegment } from "../../stores/types";

// What the transcription store holds once the saved segments of the shown recording arrive:
// the new list, or null to keep what it holds. The recording just made keeps a live list that
// is ahead of what was saved (more segments, or any while nothing was saved yet).
export function segmentsAfterLoad(
  answer: readonly Segment[],
  held: readonly LiveSegment[],
  justMade: boolean,
): LiveSegment[] | null {
  if (answer.length === 0) return justMade && held.length > 0 ? null : [];
  if (justMade && answer.length < held.length) return null;
  return answer.map((segment) => ({ ...segment, timestamp: segment.start_time * 1000 }));
}

// A recording counts as just made when it is the one the recording bar saved last and it was
// not opened from the library: an opened recording always shows its own saved segments.
export function isJustMade(recordingId: number, currentSessionId: string | null, fromHistory: boolean): boolean {
  return !fromHistory && currentSessionId === String(recordingId);
}

// The transcript source a recording starts on: its cloud transcript when it has one.
export function defaultTranscriptSource(
  recording: { cloud_transcript: string | null; cloud_segments: string | null } | null,
): "cloud" | "local" {
  const filled = (text: string | null) => typeof text === "string" && text.trim() !== "";
  return recording && (filled(recording.cloud_transcript) || filled(recording.cloud_segments)) ? "cloud" : "local";
}
