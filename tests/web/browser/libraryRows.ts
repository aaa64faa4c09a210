// A library row for the fake native side's library: a local recording with segments, made on
// the given day of December 2026 unless `over` says otherwise.
export const libraryRow = (id: number, over: Record<string, unknown> = {}) => ({
  id,
  filename: `session_${id}.wav`,
  file_path: `/r/session_${id}.wav`,
  duration_sec: 60,
  created_at: `2026-12-${String(10 + id).padStart(2, "0")}T10:00:00Z`,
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
