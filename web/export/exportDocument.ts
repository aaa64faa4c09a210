// Documents of an export: the blocks of each meeting, their rendering in the chosen format and
// the one file that the user saves.
import { formatMeetingDate, sortByDate } from "./exportDates";
import { combinedFileName, dedupeZipNames, meetingFileName } from "./fileNames";
import { renderMarkdown } from "./markdownText";
import { saveExportFile } from "./exportSource";
import { renderPlainText } from "./plainText";
import { preparationBlocks } from "./preparation";
import { prepareRenderer, renderOffThread } from "./renderOffThread";
import { loadDocxRenderer, loadPdfRenderer, loadZipWriter } from "./lazy";
import type {
  ExportBlock,
  ExportBundle,
  ExportContent,
  ExportFile,
  ExportFormat,
  ExportMeeting,
  ExportOutcome,
} from "./exportTypes";

export { escapeMarkdown, renderMarkdown } from "./markdownText";
export { renderPlainText } from "./plainText";
export { combinedFileName, dedupeZipNames, meetingFileName, meetingTitle } from "./fileNames";

export function buildMeetingBlocks(meeting: ExportMeeting, content: ExportContent): ExportBlock[] {
  const blocks: ExportBlock[] = [
    { kind: "title", text: `Möte ${formatMeetingDate(meeting.createdAt, "d MMMM yyyy, HH:mm")}` },
  ];
  if (content !== "analysis" && meeting.lines.length > 0) {
    if (content === "both") blocks.push({ kind: "heading", level: 1, text: "Transkription" });
    for (const line of meeting.lines) blocks.push({ kind: "turn", label: line.label, text: line.text });
  }
  const analysis = meeting.analysis;
  if (content !== "transcript" && analysis) {
    const minutes: ExportBlock[] = [];
    const summary = analysis.summary.trim();
    if (summary !== "") {
      minutes.push({ kind: "heading", level: 2, text: "Sammanfattning" }, { kind: "paragraph", text: summary });
    }
    if (analysis.decisions.length > 0) {
      minutes.push({ kind: "heading", level: 2, text: "Beslut" });
      for (const decision of analysis.decisions) minutes.push({ kind: "bullet", text: decision });
    }
    if (analysis.actions.length > 0) {
      minutes.push({ kind: "heading", level: 2, text: "Åtgärder" });
      for (const action of analysis.actions) minutes.push({ kind: "bullet", text: action });
    }
    if (minutes.length > 0) {
      if (content === "both") blocks.push({ kind: "heading", level: 1, text: "Protokoll" });
      blocks.push(...minutes, { kind: "ai-notice" });
    }
  }
  return blocks;
}

export function hasExportContent(meeting: ExportMeeting, content: ExportContent): boolean {
  const hasLines = meeting.lines.length > 0;
  const hasAnalysis = meeting.analysis !== null;
  if (content === "transcript") return hasLines;
  if (content === "analysis") return hasAnalysis;
  return hasLines || hasAnalysis;
}

export function exportCoverageNote(
  content: ExportContent,
  count: number,
  transcriptCount: number,
  analysisCount: number,
): string | null {
  if (count <= 1) return null;
  if (content === "analysis" && analysisCount < count) {
    return `Protokoll finns för ${analysisCount} av ${count} möten. Övriga tas inte med.`;
  }
  if (content === "transcript" && transcriptCount < count) {
    return `Transkription finns för ${transcriptCount} av ${count} möten. Övriga tas inte med.`;
  }
  if (content === "both" && analysisCount < count) {
    return `Protokoll finns för ${analysisCount} av ${count} möten. Övriga exporteras med bara transkription.`;
  }
  return null;
}

export async function renderExport(blocks: readonly ExportBlock[], format: ExportFormat): Promise<Uint8Array> {
  switch (format) {
    case "docx":
      return renderOffThread(blocks, "docx", async () =>
        (await loadDocxRenderer<typeof import("./renderDocx")>()).renderDocx(blocks),
      );
    case "pdf":
      return renderOffThread(blocks, "pdf", async () =>
        (await loadPdfRenderer<typeof import("./renderPdf")>()).renderPdf(blocks),
      );
    case "md":
      return new TextEncoder().encode(renderMarkdown(blocks));
    case "txt":
      return new TextEncoder().encode(renderPlainText(blocks));
  }
}

// Starts fetching and readying what an export in this format (and as a zip, when asked) will
// need, while the user still makes choices in the dialog.
export function prepareExport(format: ExportFormat, zip: boolean): void {
  if (format === "docx") {
    prepareRenderer("docx", async () =>
      (await loadDocxRenderer<typeof import("./renderDocx")>()).renderDocx(preparationBlocks),
    );
  } else if (format === "pdf") {
    prepareRenderer("pdf", async () =>
      (await loadPdfRenderer<typeof import("./renderPdf")>()).renderPdf(preparationBlocks),
    );
  }
  if (zip) loadZipWriter().catch((error: unknown) => console.warn("[export] Zip-skrivaren kunde inte laddas:", error));
}

export function effectiveBundle(bundle: ExportBundle, meetingCount: number): ExportBundle {
  if (meetingCount <= 1) return "single";
  return bundle === "single" ? "zip" : bundle;
}

export interface ExportChoices {
  format: ExportFormat;
  content: ExportContent;
  bundle: ExportBundle;
}

export async function buildExportFile(meetings: readonly ExportMeeting[], choices: ExportChoices): Promise<ExportFile> {
  const { format, content } = choices;
  const first = meetings[0];
  if (!first) throw new Error("Inga möten att exportera");
  const bundle = effectiveBundle(choices.bundle, meetings.length);
  if (bundle === "single") {
    return {
      name: `${meetingFileName(first)}.${format}`,
      bytes: await renderExport(buildMeetingBlocks(first, content), format),
    };
  }
  const sorted = sortByDate(meetings);
  if (bundle === "combined") {
    const blocks = sorted.flatMap((meeting) => buildMeetingBlocks(meeting, content));
    return { name: `${combinedFileName(sorted)}.${format}`, bytes: await renderExport(blocks, format) };
  }
  const names = dedupeZipNames(sorted.map((meeting) => `${meetingFileName(meeting)}.${format}`));
  const entries = [];
  for (const [index, meeting] of sorted.entries()) {
    entries.push({ name: names[index]!, bytes: await renderExport(buildMeetingBlocks(meeting, content), format) });
  }
  const { writeZip } = await loadZipWriter<typeof import("./zip")>();
  return { name: `${combinedFileName(sorted)}.zip`, bytes: writeZip(entries) };
}

export type SaveExportFile = (file: ExportFile, format: ExportFormat, bundle: ExportBundle) => Promise<boolean>;

export interface RunExportRequest extends ExportChoices {
  loadMeetings: () => Promise<ExportMeeting[]>;
  // Where the file goes: by default the save dialog and the file-writing plug-in.
  save?: SaveExportFile;
}

export async function runExport(request: RunExportRequest): Promise<ExportOutcome> {
  const meetings = (await request.loadMeetings()).filter((meeting) => hasExportContent(meeting, request.content));
  if (meetings.length === 0) return { status: "empty" };
  const bundle = effectiveBundle(request.bundle, meetings.length);
  const file = await buildExportFile(meetings, { format: request.format, content: request.content, bundle });
  const save = request.save ?? saveExportFile;
  if (!(await save(file, request.format, bundle))) return { status: "cancelled" };
  return { status: "saved", count: meetings.length, bundle };
}
