// Every event the interface sends, with its properties.

type Json = string | number | boolean | null;
type None = Record<string, never>;
export type UploadOutcome = "ok" | "blocked_size" | "blocked_duration" | "failed_server" | "failed_network";
export type AnalysisSource = "manual" | "auto_stop";

export interface TelemetryCatalogue {
  app_opened: None;
  recording_started: { mode: "cloud" | "local" };
  recording_stopped: { duration_seconds: number };
  recording_levels: {
    seconds: number;
    samples: number;
    mic_p10: number | null;
    mic_p50: number | null;
    mic_p90: number | null;
    mic_max: number | null;
    sys_p50: number | null;
    sys_max: number | null;
    mic_silent_warned: boolean;
    mic_recovered: boolean;
    mode: string;
  };
  mic_silent_warning: { mic_max: number; mode: string };
  mic_silent_recovered: { mode: string };
  recording_unsaved: {
    duration_seconds: number;
    minutes_since: number;
    app_version_at_start: string | null;
    previous_run: boolean;
    stopped: boolean;
  };
  recording_saved_after_cancel: { duration_seconds: number };
  recording_discarded_short: { duration_seconds: number; cancelled: boolean };
  recording_cancelled: { duration_seconds: number };
  recording_recovered: {
    recovered: number;
    recovered_minutes: number;
    interrupted: number;
    discarded_short: number;
    marker_matched: boolean;
    marker_stopped: boolean;
  };
  transcription_completed: { word_count: number };
  local_transcript_outcome: Record<string, Json>;
  local_segment_after_save: None;
  analysis_requested: { source: AnalysisSource };
  analysis_completed: { source: AnalysisSource; names_applied?: number; groups_applied?: number; hint_count?: number };
  analysis_failed: { error: string; source: AnalysisSource | "cloud_job" };
  speakers_identify_requested: None;
  speaker_renamed: { was_auto: boolean; source: string | null; cleared: boolean; is_group: boolean };
  live_speaker_named: { speaker_count: number; elapsed_recording_sec: number };
  live_diarize_started: None;
  live_diarize_reconnect: { hidden: boolean; close_code: number | null; session_index: number; elapsed_sec: number };
  live_diarize_degraded: { reason: string };
  diarization_failed: { reason: string; source: "auto_stop" };
  cloud_sync_started: None;
  cloud_sync_completed: { word_count: number };
  cloud_sync_failed: { error_code: string };
  cloud_upload_outcome: {
    path: string;
    outcome: UploadOutcome;
    mechanism: "multipart";
    size_mb: number;
    duration_min: number | null;
    format: "wav" | "opus" | "unknown";
    channels: number | null;
    http_status: number | null;
    opus_bitrate: number | null;
    policy_source: string | null;
  };
  cloud_chunk_ok: { speaker: string; attempts: number };
  cloud_chunk_empty: { speaker: string; attempts: number };
  cloud_chunk_error: { speaker: string; message: string; attempts: number };
  cloud_model_enabled: { source: "mode_pill" | "settings" | "first_start" };
  transcript_copied: None;
  transcript_exported: { format: string; scope: string; count: number; bundle: boolean | string; content: string };
  settings_opened: None;
  mcp_toggled: { enabled: boolean };
  sign_in_completed: { intent?: string; source?: string };
  sign_out: None;
  error_shown: { surface: "desktop"; code: string } & Record<string, Json>;
}

export type TelemetryEvent = keyof TelemetryCatalogue;
export type TelemetryProperties = Record<string, Json | undefined>;

export const telemetryEventNames = [
  "app_opened",
  "recording_started",
  "recording_stopped",
  "recording_levels",
  "mic_silent_warning",
  "mic_silent_recovered",
  "recording_unsaved",
  "recording_saved_after_cancel",
  "recording_discarded_short",
  "recording_cancelled",
  "recording_recovered",
  "transcription_completed",
  "local_transcript_outcome",
  "local_segment_after_save",
  "analysis_requested",
  "analysis_completed",
  "analysis_failed",
  "speakers_identify_requested",
  "speaker_renamed",
  "live_speaker_named",
  "live_diarize_started",
  "live_diarize_reconnect",
  "live_diarize_degraded",
  "diarization_failed",
  "cloud_sync_started",
  "cloud_sync_completed",
  "cloud_sync_failed",
  "cloud_upload_outcome",
  "cloud_chunk_ok",
  "cloud_chunk_empty",
  "cloud_chunk_error",
  "cloud_model_enabled",
  "transcript_copied",
  "transcript_exported",
  "settings_opened",
  "mcp_toggled",
  "sign_in_completed",
  "sign_out",
  "error_shown",
] as const satisfies readonly TelemetryEvent[];
