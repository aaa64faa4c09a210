// Library recordings as export meetings, and the place where the user saves an export.
import { parseSpeakerMap } from "../cloud/speakerMap";
import { callNative } from "../native/commands";
import { save } from "../native/dialog";
import { writeFile } from "../native/fs";
import type { Recording } from "../stores/types";
import { buildDisplayLines, parseCloudSegments, type TranscriptSegment } from "../transcript/transcriptText";
import type {
  ExportAnalysis,
  ExportBundle,
  ExportFormat,
  ExportMeeting,
  ExportTarget,
  PendingMeeting,
} from "./exportTypes";

export type ExportRecording = Pick<
  Recording,
  | "id"
  | "filename"
  | "created_at"
  | "analysis_json"
  | "cloud_transcript"
  | "cloud_segments"
  | "speaker_map"
  | "has_segments"
>;

function textList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.map((item) => (item == null ? "" : String(item))).filter((item) => item.trim() !== "");
}

export function parseExportAnalysis(text: string | null | undefined): ExportAnalysis | null {
  if (!text) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return null;
  const record = parsed as Record<string, unknown>;
  const summary = typeof record.summary === "string" ? record.summary : "";
  const decisions = textList(record.decisions);
  const actions = textList(record.actions);
  if (summary.trim() === "" && decisions.length === 0 && actions.length === 0) return null;
  return { summary, decisions, actions };
}

export function hasTranscript(recording: ExportRecording): boolean {
  return (
    recording.has_segments ||
    parseCloudSegments(recording.cloud_segments).length > 0 ||
    (recording.cloud_transcript ?? "").trim() !== ""
  );
}

export function hasAnalysis(recording: ExportRecording): boolean {
  return parseExportAnalysis(recording.analysis_json) !== null;
}

export function isExportable(recording: ExportRecording): boolean {
  return hasTranscript(recording) || hasAnalysis(recording);
}

// "möte.v2.wav" -> "möte.v2"; a name that ends in "." keeps it.
export function withoutExtension(filename: string): string {
  return filename.replace(/\.[^.]+$/, "");
}

async function segmentsToShow(recording: ExportRecording): Promise<TranscriptSegment[]> {
  const local = recording.has_segments ? await callNative("get_recording_segments", { recordingId: recording.id }) : [];
  const cloud = parseCloudSegments(recording.cloud_segments);
  if (cloud.length > 0) return cloud;
  const cloudText = (recording.cloud_transcript ?? "").trim();
  if (cloudText !== "") return [{ start_time: 0, end_time: 0, text: cloudText, speaker: "MOLN" }];
  return [...local].sort((a, b) => (a.start_time ?? 0) - (b.start_time ?? 0));
}

export async function loadExportMeeting(recording: ExportRecording, pauseBreakMs: number): Promise<ExportMeeting> {
  const segments = await segmentsToShow(recording);
  return {
    createdAt: recording.created_at,
    lines: buildDisplayLines(segments, parseSpeakerMap(recording.speaker_map).map, pauseBreakMs),
    analysis: parseExportAnalysis(recording.analysis_json),
    fallbackTitle: withoutExtension(recording.filename),
  };
}

// The recordings as meetings that the export reads one at a time, when it comes to each.
export function pendingExportMeetings(recordings: readonly ExportRecording[], pauseBreakMs: number): PendingMeeting[] {
  return recordings.map((recording) => ({
    createdAt: recording.created_at,
    hasTranscript: hasTranscript(recording),
    hasAnalysis: hasAnalysis(recording),
    load: () => loadExportMeeting(recording, pauseBreakMs),
  }));
}

const filters = {
  docx: { name: "Word-dokument", extensions: ["docx"] },
  pdf: { name: "PDF-dokument", extensions: ["pdf"] },
  md: { name: "Markdown", extensions: ["md"] },
  txt: { name: "Textfil", extensions: ["txt"] },
  zip: { name: "Zip-arkiv", extensions: ["zip"] },
} as const;

export function saveFilter(format: ExportFormat, bundle: ExportBundle): { name: string; extensions: string[] } {
  const filter = bundle === "zip" ? filters.zip : filters[format];
  return { name: filter.name, extensions: [...filter.extensions] };
}

// The save dialog, then the file-writing plug-in, which replaces the target in one step, so a
// failed write leaves no half-written file behind.
export const saveDialogTarget: ExportTarget = {
  choose: async (name, format, bundle) =>
    (await save({ defaultPath: name, filters: [saveFilter(format, bundle)] })) ?? null,
  write: (path, bytes) => writeFile(path, bytes),
};
