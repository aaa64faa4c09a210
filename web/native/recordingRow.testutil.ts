// A library row as the native side sends it, for tests: a local recording with segments and
// nothing else stored; `over` sets what a test is about.
import type { Recording } from "./records";

export const recordingRow = (over: Partial<Recording> = {}): Recording => ({
  id: 7,
  filename: "session_7.wav",
  file_path: "/r/session_7.wav",
  duration_sec: 60,
  created_at: "2026-12-01T10:00:00Z",
  sync_status: "local",
  cloud_job_id: null,
  analysis_json: null,
  ai_template_used: null,
  cloud_transcript: null,
  cloud_segments: null,
  speaker_map: null,
  audio_deleted: false,
  has_segments: true,
  processing_state: null,
  ...over,
});
