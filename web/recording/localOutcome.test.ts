import { describe, expect, it } from "vitest";

import { classifyLocalOutcome, localOutcomeProperties, type SessionDiagnostics } from "./localOutcome";

const quiet: SessionDiagnostics = {
  levels_measured: true,
  mic_peak: 0.3,
  sys_peak: 0.1,
  mic_seen: true,
  mic_max_rms: 0.05,
  sys_max_rms: 0.02,
  vad_threshold: 0.008,
  vad_segments: 0,
  short_dropped: 0,
  whisper_text: 0,
  whisper_empty: 0,
  whisper_failed: 0,
  whisper_error: null,
  whisper_exit_code: null,
  segments_saved: 0,
  word_count: 0,
  flush_wait_ms: 0,
  flush_timed_out: false,
  cloud_streaming: false,
};

describe("classifyLocalOutcome", () => {
  it.each<[string, Partial<SessionDiagnostics>]>([
    ["text", { segments_saved: 1, vad_segments: 0, short_dropped: 4, whisper_failed: 2 }],
    ["speech_too_short", { short_dropped: 2 }],
    ["speech_too_short", { short_dropped: 1, mic_peak: 0, sys_peak: 0 }],
    ["no_audio", { mic_peak: 0, sys_peak: 0 }],
    ["no_speech_detected", { mic_peak: 0, sys_peak: 0, levels_measured: false }],
    ["no_speech_detected", { mic_peak: null, sys_peak: 0 }],
    ["no_speech_detected", { mic_peak: 0, sys_peak: 0.2 }],
    ["no_speech_detected", {}],
    ["transcriber_failed", { vad_segments: 3, whisper_failed: 1, whisper_empty: 1, whisper_text: 1 }],
    ["transcriber_empty", { vad_segments: 3, whisper_empty: 2, whisper_text: 1 }],
    ["text_lost", { vad_segments: 2, whisper_text: 2 }],
    ["unknown", { vad_segments: 2 }],
  ])("%s for %j", (outcome, change) => {
    expect(classifyLocalOutcome({ ...quiet, ...change })).toBe(outcome);
  });
});

describe("localOutcomeProperties", () => {
  it("rounds the five levels to four decimals and passes the rest as received", () => {
    const d: SessionDiagnostics = {
      ...quiet,
      mic_peak: 0.123456,
      sys_peak: null,
      mic_max_rms: 0.00005,
      sys_max_rms: 0.99999,
      vad_threshold: 0.0080004,
      vad_segments: 3,
      short_dropped: 1,
      whisper_text: 1,
      whisper_failed: 1,
      whisper_error: "exit",
      whisper_exit_code: -9,
      flush_wait_ms: 1234.5678,
      flush_timed_out: true,
      word_count: 99,
      cloud_streaming: false,
    };
    expect(localOutcomeProperties(d, 61.25)).toEqual({
      outcome: "transcriber_failed",
      duration_seconds: 61.25,
      levels_measured: true,
      mic_peak: 0.1235,
      sys_peak: null,
      mic_seen: true,
      mic_max_rms: 0.0001,
      sys_max_rms: 1,
      vad_threshold: 0.008,
      vad_segments: 3,
      short_dropped: 1,
      whisper_text: 1,
      whisper_empty: 0,
      whisper_failed: 1,
      whisper_error: "exit",
      whisper_exit_code: -9,
      segments_saved: 0,
      flush_wait_ms: 1234.5678,
      flush_timed_out: true,
    });
  });
});
