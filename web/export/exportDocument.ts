// Documents of an export: the blocks of each meeting, their rendering in the chosen format and
// the one file that the user saves.
import { formatMeetingDate, sortByDate } from "./exportDates";
import { combinedFileName, meetingFileName, zipNamer } from "./fileNames";
import { renderMarkdown } from "./markdownText";
import { saveDialogTarget } from "./exportSource";
import { renderPlainText } from "./plainText";
import { pendingMeeting } from "./pendingMeeting";
import { preparationBlocks } from "./preparation";
import { openDocument, prepareRenderer } from "./renderOffThread";
import { loadDocxRenderer, loadPdfRenderer, loadZipWriter } from "./lazy";
import type {
  ExportBlock,
  ExportBundle,
  ExportContent,
  ExportFile,
  ExportFormat,
  ExportMeeting,
  ExportOutcome,
  ExportProgress,
  ExportTarget,
  PendingMeeting,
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

// One document of an export being made: blocks added meeting by meeting, then its bytes. PDF
// and Word are drawn in the render worker as they come; text is put together at the end.
interface ExportDocument {
  add(blocks: readonly ExportBlock[]): Promise<void>;
  finish(): Promise<Uint8Array>;
  cancel(): void;
}

function textDocument(render: (blocks: readonly ExportBlock[]) => string): ExportDocument {
  const all: ExportBlock[] = [];
  return {
    add: async (blocks) => {
      for (const block of blocks) all.push(block);
    },
    finish: async () => new TextEncoder().encode(render(all)),
    cancel: () => {},
  };
}

function openExportDocument(format: ExportFormat): ExportDocument {
  switch (format) {
    case "docx":
      return openDocument("docx", async () =>
        (await loadDocxRenderer<typeof import("./renderDocx")>()).createDocxBuilder(),
      );
    case "pdf":
      return openDocument("pdf", async () =>
        (await loadPdfRenderer<typeof import("./renderPdf")>()).createPdfBuilder(),
      );
    case "md":
      return textDocument(renderMarkdown);
    case "txt":
      return textDocument(renderPlainText);
  }
}

export async function renderExport(blocks: readonly ExportBlock[], format: ExportFormat): Promise<Uint8Array> {
  const document = openExportDocument(format);
  await document.add(blocks);
  return document.finish();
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

function offersContent(meeting: PendingMeeting, content: ExportContent): boolean {
  if (content === "transcript") return meeting.hasTranscript;
  if (content === "analysis") return meeting.hasAnalysis;
  return meeting.hasTranscript || meeting.hasAnalysis;
}

interface MakeOptions {
  signal?: AbortSignal | undefined;
  onProgress?: ((progress: ExportProgress) => void) | undefined;
}

// Waits for `promise`, or fails as soon as `signal` aborts, whichever comes first: a stop does
// not wait for a native answer or a drawing still under way.
function untilAborted<T>(promise: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (!signal) return promise;
  signal.throwIfAborted();
  return new Promise<T>((resolve, reject) => {
    const stop = () => reject(signal.reason as Error);
    signal.addEventListener("abort", stop, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener("abort", stop);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener("abort", stop);
        reject(error as Error);
      },
    );
  });
}

// The meetings one after another, the next one read while the current one is drawn. A meeting
// that turns out to hold nothing of the chosen content is passed over; `draw` gets the others.
async function eachMeeting(
  meetings: readonly PendingMeeting[],
  content: ExportContent,
  options: MakeOptions,
  draw: (meeting: ExportMeeting) => Promise<void>,
): Promise<number> {
  const total = meetings.length;
  let used = 0;
  const read = (index: number) => {
    const loading = meetings[index]!.load();
    loading.catch(() => {});
    return loading;
  };
  options.onProgress?.({ done: 0, total });
  let next = total > 0 ? read(0) : null;
  for (let index = 0; index < total; index += 1) {
    const meeting = await untilAborted(next!, options.signal);
    next = index + 1 < total ? read(index + 1) : null;
    if (hasExportContent(meeting, content)) {
      await untilAborted(draw(meeting), options.signal);
      used += 1;
    }
    options.onProgress?.({ done: index + 1, total });
  }
  return used;
}

// The bytes of the export of `meetings` (sorted by date, at least one) in the effective bundle.
async function makeExportBytes(
  meetings: readonly PendingMeeting[],
  choices: ExportChoices,
  options: MakeOptions,
): Promise<{ bytes: Uint8Array; count: number }> {
  const { format, content, bundle } = choices;
  if (bundle === "zip") {
    const { createZipWriter } = await loadZipWriter<typeof import("./zip")>();
    const zip = createZipWriter();
    const name = zipNamer();
    const count = await eachMeeting(meetings, content, options, async (meeting) => {
      const document = openExportDocument(format);
      try {
        await document.add(buildMeetingBlocks(meeting, content));
        const bytes = await document.finish();
        zip.add({ name: name(`${meetingFileName(meeting)}.${format}`), bytes, compressed: alreadyCompressed(format) });
      } catch (error) {
        document.cancel();
        throw error;
      }
    });
    return { bytes: zip.finish(), count };
  }
  const document = openExportDocument(format);
  try {
    const count = await eachMeeting(
      bundle === "single" ? meetings.slice(0, 1) : meetings,
      content,
      options,
      (meeting) => document.add(buildMeetingBlocks(meeting, content)),
    );
    return { bytes: await document.finish(), count };
  } catch (error) {
    document.cancel();
    throw error;
  }
}

function alreadyCompressed(format: ExportFormat): boolean {
  return format === "pdf" || format === "docx";
}

export async function buildExportFile(meetings: readonly ExportMeeting[], choices: ExportChoices): Promise<ExportFile> {
  const { format } = choices;
  const first = meetings[0];
  if (!first) throw new Error("Inga möten att exportera");
  const bundle = effectiveBundle(choices.bundle, meetings.length);
  const sorted = bundle === "single" ? [first] : sortByDate(meetings);
  const { bytes } = await makeExportBytes(sorted.map(pendingMeeting), { ...choices, bundle }, {});
  if (bundle === "single") return { name: `${meetingFileName(first)}.${format}`, bytes };
  return { name: `${combinedFileName(sorted)}.${bundle === "zip" ? "zip" : format}`, bytes };
}

export interface RunExportRequest extends ExportChoices {
  meetings: readonly PendingMeeting[];
  // By default the save dialog and the file-writing plug-in.
  target?: ExportTarget;
  signal?: AbortSignal;
  onProgress?: (progress: ExportProgress) => void;
}

function isAbort(error: unknown, signal: AbortSignal | undefined): boolean {
  return signal?.aborted === true || (error instanceof DOMException && error.name === "AbortError");
}

// The whole export: the place to save is asked for first (a single meeting is read before, for
// its name), then the meetings are read and drawn one by one, with progress, and the file is
// written once it is whole. Stopped through `signal`, or cancelled in the save dialog, nothing
// is written and the outcome is "cancelled".
export async function runExport(request: RunExportRequest): Promise<ExportOutcome> {
  const { format, content, signal } = request;
  const target = request.target ?? saveDialogTarget;
  const offered = sortByDate(request.meetings.filter((meeting) => offersContent(meeting, content)));
  if (offered.length === 0) return { status: "empty" };
  const bundle = effectiveBundle(request.bundle, offered.length);
  try {
    let meetings = offered;
    let name: string;
    if (bundle === "single") {
      const meeting = await untilAborted(offered[0]!.load(), signal);
      if (!hasExportContent(meeting, content)) return { status: "empty" };
      meetings = [pendingMeeting(meeting)];
      name = `${meetingFileName(meeting)}.${format}`;
    } else {
      name = `${combinedFileName(offered)}.${bundle === "zip" ? "zip" : format}`;
    }
    const path = await target.choose(name, format, bundle);
    if (!path) return { status: "cancelled" };
    signal?.throwIfAborted();
    const made = await makeExportBytes(
      meetings,
      { format, content, bundle },
      { signal, onProgress: request.onProgress },
    );
    if (made.count === 0) return { status: "empty" };
    signal?.throwIfAborted();
    await target.write(path, made.bytes);
    return { status: "saved", count: made.count, bundle };
  } catch (error) {
    if (isAbort(error, signal)) return { status: "cancelled" };
    throw error;
  }
}
