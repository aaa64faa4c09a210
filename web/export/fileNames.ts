// File names of exported documents: a title from the meeting's first words, dates, and unique
// names inside a zip file.
import { formatMeetingDate, sortByDate } from "./exportDates";
import type { ExportMeeting } from "./exportTypes";

function firstSentence(text: string): string {
  const collapsed = text.replace(/\s+/g, " ").trim();
  const end = /[.!?](?=\s|$)/.exec(collapsed);
  return (end ? collapsed.slice(0, end.index + 1) : collapsed).trim();
}

function cutLength(text: string): string {
  if (text.length <= 60) return text;
  const blank = text.slice(0, 61).lastIndexOf(" ");
  return (blank > 0 ? text.slice(0, blank) : text.slice(0, 60)).trim();
}

function cleanUp(text: string): string {
  return text
    .replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/[. ]+$/, "");
}

export function titleCandidate(text: string | undefined): string {
  return cleanUp(cutLength(firstSentence(text ?? "")));
}

export function meetingTitle(meeting: ExportMeeting): string {
  const candidates = [meeting.lines[0]?.text, meeting.analysis?.summary, meeting.fallbackTitle];
  for (const candidate of candidates) {
    const title = titleCandidate(candidate);
    if (title !== "") return title;
  }
  return "Möte";
}

export function meetingFileName(meeting: ExportMeeting): string {
  return `${formatMeetingDate(meeting.createdAt, "yyyy-MM-dd HHmm")} \u2013 ${meetingTitle(meeting)}`;
}

export function combinedFileName(meetings: readonly Pick<ExportMeeting, "createdAt">[]): string {
  const sorted = sortByDate(meetings);
  const first = sorted[0];
  const last = sorted[sorted.length - 1];
  if (!first || !last) return "Möten";
  const from = formatMeetingDate(first.createdAt, "yyyy-MM-dd");
  const to = formatMeetingDate(last.createdAt, "yyyy-MM-dd");
  return from === to ? `Möten ${from}` : `Möten ${from} \u2013 ${to}`;
}

// Gives each name of a zip file in turn, in the order of the sorted meetings: a name already
// given (without regard to case) gets the first free number in parentheses before its extension.
export function zipNamer(): (name: string) => string {
  const used = new Set<string>();
  const nextNumber = new Map<string, number>();
  return (name) => {
    const key = name.toLowerCase();
    if (!used.has(key)) {
      used.add(key);
      return name;
    }
    const dot = name.lastIndexOf(".");
    const base = dot > 0 ? name.slice(0, dot) : name;
    const extension = dot > 0 ? name.slice(dot) : "";
    let n = nextNumber.get(key) ?? 2;
    let candidate = `${base} (${n})${extension}`;
    while (used.has(candidate.toLowerCase())) {
      n += 1;
      candidate = `${base} (${n})${extension}`;
    }
    used.add(candidate.toLowerCase());
    nextNumber.set(key, n + 1);
    return candidate;
  };
}

export function dedupeZipNames(names: readonly string[]): string[] {
  return names.map(zipNamer());
}
