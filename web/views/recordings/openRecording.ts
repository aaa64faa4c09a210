// What the home view shows when a library row is opened.
import type { AnalysisRecord, Recording } from "../../stores/types";

const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item) => item != null).map((item) => String(item)) : [];

// The stored minutes read leniently: a summary text and two lists of texts. Null (with a log
// line) for a value that is not a JSON object.
export function readStoredAnalysis(text: string): AnalysisRecord | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    console.error("Failed to parse analysis_json:", error);
    return null;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) {
    console.error("Failed to parse analysis_json:", "not an object");
    return null;
  }
  const record = parsed as Record<string, unknown>;
  const analysis: AnalysisRecord = {
    summary: typeof record.summary === "string" ? record.summary : "",
    decisions: texts(record.decisions),
    actions: texts(record.actions),
  };
  if (typeof record.template_used === "string") analysis.template_used = record.template_used;
  return analysis;
}

export interface OpenTarget {
  readonly currentSessionId: string | null;
  setSession(path: string | null, id: string | null): void;
  setActiveJob(recording: Recording | null, fromHistory?: boolean): void;
  setProcessingStatus(status: "COMPLETED" | null): void;
  setAnalysisData(analysis: AnalysisRecord | null): void;
  setUploadedJobId(jobId: string | null): void;
  setUploadStatus(status: "idle"): void;
}

export function openInHome(recording: Recording, target: OpenTarget): void {
  const another = target.currentSessionId !== String(recording.id);
  target.setSession(recording.file_path, String(recording.id));
  target.setActiveJob(recording, true);
  target.setProcessingStatus("COMPLETED");
  if (recording.analysis_json) {
    target.setAnalysisData(readStoredAnalysis(recording.analysis_json));
  } else {
    target.setAnalysisData(null);
    target.setProcessingStatus(null);
  }
  // A job whose result is not stored yet; a stored one is marked "synced".
  target.setUploadedJobId(recording.sync_status === "uploaded" ? (recording.cloud_job_id ?? null) : null);
  // An upload of the recording shown before goes on under its own claim; its state is not this one's.
  if (another) target.setUploadStatus("idle");
}

// A row opens in the home view, unless a recording runs or a stopped one is still being finished:
// the home view belongs to that recording until it is saved.
export function openFromLibrary(
  recording: Recording,
  deps: { busy(): boolean; info(text: string): void; target: OpenTarget; showHome(): void },
): boolean {
  if (deps.busy()) {
    deps.info("Vänta tills inspelningen är sparad.");
    return false;
  }
  openInHome(recording, deps.target);
  deps.showHome();
  return true;
}
