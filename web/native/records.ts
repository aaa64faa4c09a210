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

// On the events of a saved (or discarded) row: the key `start_recording` answered for the
// recording it comes from (the decimal microsecond stamp of its "session_{key}.wav"); absent or
// null when the row does not come from a recording of this run.
export interface SessionKeyed {
  session_key?: string | null;
}

export type SessionRecording = Recording & SessionKeyed;

export interface RecordingWithDiagnostics extends Recording, SessionKeyed {
  diagnostics?: SessionDiagnostics;
}

// A recording of this run could not be written during the recording ("writing": the native
// side takes no more audio) or saved after its stop ("saving": no row; its audio and segments
// stay for the recovery at the next start). `reason` says the cause to the user in Swedish; what
// became of the meeting is the page's to say.
export interface RecordingFailed {
  session_key: string;
  stage: "writing" | "saving";
  reason: string;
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

export interface DiscardedRecording extends SessionKeyed {
  file_path: string;
  duration_sec: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}
