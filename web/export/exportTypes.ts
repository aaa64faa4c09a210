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

// A document made from blocks given in parts: one meeting after another, then the file's bytes.
export interface DocumentBuilder {
  add(blocks: readonly ExportBlock[]): void;
  finish(): Promise<Uint8Array>;
}

// A meeting offered for export, read only when the export comes to it. What it holds is known
// beforehand (the library row says whether it has a transcript and minutes), so that the file
// can be named and asked for before anything is read.
export interface PendingMeeting {
  createdAt: string;
  hasTranscript: boolean;
  hasAnalysis: boolean;
  load: () => Promise<ExportMeeting>;
}

// Where an export goes: a place the user picks for the proposed name (null when they cancel),
// then the bytes written there.
export interface ExportTarget {
  choose(name: string, format: ExportFormat, bundle: ExportBundle): Promise<string | null>;
  write(path: string, bytes: Uint8Array): Promise<void>;
}

export interface ExportProgress {
  done: number;
  total: number;
}
