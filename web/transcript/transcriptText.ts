import { canonicalSpeaker } from "../cloud/speakerMap";

// A transcript piece as the views read it; live segments also carry an id and a time stamp.
export interface TranscriptSegment {
  start_time: number;
  end_time: number;
  text: string;
  speaker: string;
  id?: number;
  timestamp?: number;
}

export interface Turn {
  speaker: string;
  text: string;
  start_time: number;
  end_time: number;
}

export interface DisplayLine {
  label: string | null;
  text: string;
}

// Canonical speaker key -> the name the user gave.
export type NamesMap = Record<string, string>;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// The `cloud_segments` text of a recording as segments; bad input gives none.
export function parseCloudSegments(text: string | null | undefined): TranscriptSegment[] {
  if (!text) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const segments: TranscriptSegment[] = [];
  for (const element of parsed) {
    const item = isObject(element) ? element : {};
    const body = (item.text == null ? "" : String(item.text)).trim();
    if (body === "") continue;
    segments.push({
      start_time: typeof item.start_time === "number" ? item.start_time : 0,
      end_time: typeof item.end_time === "number" ? item.end_time : 0,
      text: body,
      speaker: item.speaker == null || item.speaker === "" ? "MÖTET" : String(item.speaker),
    });
  }
  return segments;
}

const numbered = /^(DU|MÖTET|TALARE)\s+(\d+)$/u;
const labelWords: Record<string, string> = { DU: "Du", MÖTET: "Mötet", TALARE: "Talare" };

// How a speaker label reads on screen: Du, Mötet, Talare 2; any other label as it is.
export function displayLabel(speaker: string): string {
  const key = canonicalSpeaker(speaker);
  if (key === "DU") return "Du";
  if (key === "MÖTET") return "Mötet";
  const match = numbered.exec(key);
  if (match) return `${labelWords[match[1]!]} ${match[2]}`;
  return speaker;
}

export function speakerName(speaker: string, names: NamesMap): string {
  const name = names[canonicalSpeaker(speaker)];
  return typeof name === "string" && name !== "" ? name : displayLabel(speaker);
}

export function isCloudTextOnly(segments: readonly TranscriptSegment[]): boolean {
  return segments.length > 0 && segments.every((s) => s.speaker === "MOLN");
}

const endOf = (s: TranscriptSegment) => (s.end_time ? s.end_time : s.start_time);

// Paragraphs of speakerless cloud text: a pause of at least `pauseMs` starts a new one.
export function cloudParagraphs(segments: readonly TranscriptSegment[], pauseMs: number): string[] {
  const paragraphs: string[] = [];
  let current = "";
  let lastEnd: number | null = null;
  for (const segment of segments) {
    const text = (segment.text ?? "").trim();
    if (text === "") continue;
    if (lastEnd !== null && (segment.start_time - lastEnd) * 1000 >= pauseMs) {
      if (current !== "") paragraphs.push(current);
      current = text;
    } else {
      current = current === "" ? text : `${current} ${text}`;
    }
    lastEnd = endOf(segment);
  }
  if (current !== "") paragraphs.push(current);
  return paragraphs;
}

// Consecutive segments of one speaker with gaps below `pauseMs` form one turn.
export function buildTurns(segments: readonly TranscriptSegment[], pauseMs: number): Turn[] {
  const turns: Turn[] = [];
  for (const segment of segments) {
    const raw = segment.text ?? "";
    if (raw.includes("<|nospeech|>")) continue;
    const text = raw.trim();
    if (text === "") continue;
    const previous = turns[turns.length - 1];
    if (previous && previous.speaker === segment.speaker && (segment.start_time - previous.end_time) * 1000 < pauseMs) {
      previous.text = `${previous.text} ${text}`;
      previous.end_time = endOf(segment);
    } else {
      turns.push({ speaker: segment.speaker, text, start_time: segment.start_time, end_time: endOf(segment) });
    }
  }
  return turns;
}

export function buildDisplayLines(
  segments: readonly TranscriptSegment[],
  names: NamesMap,
  pauseMs: number,
): DisplayLine[] {
  if (isCloudTextOnly(segments)) {
    return cloudParagraphs(segments, pauseMs).map((text) => ({ label: null, text }));
  }
  return buildTurns(segments, pauseMs).map((turn) => ({
    label: turn.speaker === "MOLN" ? null : speakerName(turn.speaker, names),
    text: turn.text,
  }));
}

export function linesToText(lines: readonly DisplayLine[]): string {
  return lines.map((line) => (line.label ? `${line.label}: ${line.text}` : line.text)).join("\n\n");
}
