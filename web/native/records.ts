// The records that cross between the page and the native side, as the native side writes them.
// Each is declared here once; the command and event tables (contract.ts) name them.

// One saved meeting of the library.
export interface Recording {
  id: number;
  filename: string;
  file_path: string;
  duration_sec: number;
  created_at: string;
  sync_status: string;
  cloud_job_id: string | null;
  analysis_json: string | null;
  ai_template_used: string | null;
  cloud_transcript: string | null;
  cloud_segments: string | null;
  speaker_map: string | null;
  audio_deleted: boolean;
  has_segments: boolean;
  processing_state: string | null;
}

// One piece of a recording's local transcript.
export interface Segment {
  id: number;
  recording_id: number;
  start_time: number;
  end_time: number;
  text: string;
  speaker: string;
}

// A segment as the page hands it to the library (the library assigns the ids).
export interface SegmentInput {
  start_time: number;
  end_time: number;
  text: string;
  speaker: string;
}

// Fields in the order the native side writes them; a NaN peak arrives as null.
export interface SessionDiagnostics {
  levels_measured: boolean;
  mic_peak: number | null;
  sys_peak: number | null;
  mic_seen: boolean;
  mic_max_rms: number | null;
  sys_max_rms: number | null;
  vad_threshold: number | null;
  vad_segments: number;
  short_dropped: number;
  whisper_text: number;
  whisper_empty: number;
  whisper_failed: number;
  whisper_error: string | null;
  whisper_exit_code: number | null;
  segments_saved: number;
  word_count: number;
  flush_wait_ms: number;
  flush_timed_out: boolean;
  cloud_streaming: boolean;
}

export interface RecordingWithDiagnostics extends Recording {
  diagnostics?: SessionDiagnostics;
}

export interface CleanupResult {
  deleted_count: number;
  freed_bytes: number;
  deleted_ids: number[];
}

export interface StorageUsage {
  recordings_bytes: number;
  db_bytes: number;
  file_count: number;
}

export interface AudioDevice {
  name: string;
  is_default: boolean;
}

export interface LeftoverMarker {
  started_at: number;
  stopped_at: number | null;
}

export interface RecoveryReport {
  recovered: number;
  recovered_seconds: number;
  interrupted: number;
  discarded_short: number;
  marker_matched: boolean;
  marker_stopped: boolean;
}

export interface UploadOutcome {
  outcome: "sent" | "blocked_size" | "blocked_duration";
  status: number;
  body: string;
  format: "wav" | "opus";
  size_bytes: number;
  duration_secs: number;
  channels: number;
  opus_bitrate: number;
}

export interface AudioAmplitude {
  mic: number;
  system: number;
}

// A speech segment for the cloud: `audio` is a whole WAV file (mono, 16 kHz, 16 bit).
export interface CloudChunk {
  audio: Uint8Array;
  speaker: string;
  start: number;
  duration: number;
}

// 0.1 s of the meeting channel at 16 kHz, samples in −1..1.
export interface LiveDiarizePcm {
  samples: Float32Array;
}

export interface TranscriptionChunk {
  text: string;
  source: string;
  start: number;
  end: number;
  generation: number;
}

export interface RecordingFileRef {
  file_path: string;
}

// A recording that could not go on: "writing" when its session file could no longer be written
// (a full disk; the native side has stopped taking audio), "saving" when the save after the stop
// failed (no row; the audio waits for the recovery at the next start). `reason` is a Swedish
// sentence for the user.
export interface RecordingFailed {
  session_key: string;
  stage: "writing" | "saving";
  reason: string;
}

export interface DiscardedRecording {
  file_path: string;
  duration_sec: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}
