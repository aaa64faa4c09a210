// The shapes that travel through an export: meetings in, blocks between, a named file out.

export interface ExportLine {
  label: string | null;
  text: string;
}

export interface ExportAnalysis {
  summary: string;
  decisions: string[];
  actions: string[];
}

export interface ExportMeeting {
  createdAt: string;
  lines: ExportLine[];
  analysis: ExportAnalysis | null;
  fallbackTitle?: string;
}

export type ExportBlock =
  | { kind: "title"; text: string }
  | { kind: "heading"; level: 1 | 2; text: string }
  | { kind: "paragraph"; text: string }
  | { kind: "bullet"; text: string }
  | { kind: "turn"; label: string | null; text: string }
  | { kind: "ai-notice" };

export type ExportFormat = "docx" | "pdf" | "md" | "txt";
export type ExportContent = "both" | "transcript" | "analysis";
export type ExportBundle = "single" | "zip" | "combined";

export interface ExportFile {
  name: string;
  bytes: Uint8Array;
}

export type ExportOutcome =
  { status: "empty" } | { status: "cancelled" } | { status: "saved"; count: number; bundle: ExportBundle };
