// How a locally transcribed recording ended, from the diagnostics the native side sends with it.

import type { SessionDiagnostics } from "../native/records";

export type { SessionDiagnostics };

export type LocalOutcome =
  | "text"
  | "speech_too_short"
  | "no_audio"
  | "no_speech_detected"
  | "transcriber_failed"
  | "transcriber_empty"
  | "text_lost"
  | "unknown";

// The first row that applies.
export function classifyLocalOutcome(d: SessionDiagnostics): LocalOutcome {
  if (d.segments_saved > 0) return "text";
  if (d.vad_segments === 0) {
    if (d.short_dropped > 0) return "speech_too_short";
    if (d.levels_measured && d.mic_peak === 0 && d.sys_peak === 0) return "no_audio";
    return "no_speech_detected";
  }
  if (d.whisper_failed > 0) return "transcriber_failed";
  if (d.whisper_empty > 0) return "transcriber_empty";
  if (d.whisper_text > 0) return "text_lost";
  return "unknown";
}

const fourDecimals = (value: number | null) => (value === null ? null : Math.round(value * 10_000) / 10_000);

// The properties of "local_transcript_outcome": the five levels rounded, the rest as received.
export function localOutcomeProperties(d: SessionDiagnostics, seconds: number) {
  return {
    outcome: classifyLocalOutcome(d),
    duration_seconds: seconds,
    levels_measured: d.levels_measured,
    mic_peak: fourDecimals(d.mic_peak),
    sys_peak: fourDecimals(d.sys_peak),
    mic_seen: d.mic_seen,
    mic_max_rms: fourDecimals(d.mic_max_rms),
    sys_max_rms: fourDecimals(d.sys_max_rms),
    vad_threshold: fourDecimals(d.vad_threshold),
    vad_segments: d.vad_segments,
    short_dropped: d.short_dropped,
    whisper_text: d.whisper_text,
    whisper_empty: d.whisper_empty,
    whisper_failed: d.whisper_failed,
    whisper_error: d.whisper_error,
    whisper_exit_code: d.whisper_exit_code,
    segments_saved: d.segments_saved,
    flush_wait_ms: d.flush_wait_ms,
    flush_timed_out: d.flush_timed_out,
  };
}
