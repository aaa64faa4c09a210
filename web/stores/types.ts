// Records that cross the command boundary, as the library commands give them.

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

// One item of the live transcript.
export interface LiveSegment {
  id?: number;
  text: string;
  start_time: number;
  end_time: number;
  timestamp: number;
  speaker: string;
}

export type JobStatus = "PENDING" | "PROCESSING" | "COMPLETED" | "FAILED";

// The minutes as the interface shows them and the library stores them.
export interface AnalysisRecord {
  summary: string;
  decisions: string[];
  actions: string[];
  template_used?: string;
}

export interface PendingSpeakerData {
  map: Record<string, string>;
  participants: string[];
}
