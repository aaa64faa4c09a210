// The library's records are declared with the native contract.
export type { Recording, RecordingWithDiagnostics, SessionDiagnostics } from "../native/records";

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
