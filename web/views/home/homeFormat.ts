import { canonicalSpeaker } from "../../cloud/speakerMap";
import type { RecordingMode } from "../../stores/constants";
import type { JobStatus } from "../../stores/types";

// The small texts and classes of the home view, kept free of React so they are read in tables.

const twoDigits = (value: number) => String(value).padStart(2, "0");

// Seconds as HH:MM:SS; a missing or unreadable duration counts as 0.
export function formatDuration(seconds: number | null | undefined): string {
  const s = typeof seconds === "number" && Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  return `${twoDigits(hours)}:${twoDigits(minutes)}:${twoDigits(Math.floor(s % 60))}`;
}

const swedishMonths = [
  "januari",
  "februari",
  "mars",
  "april",
  "maj",
  "juni",
  "juli",
  "augusti",
  "september",
  "oktober",
  "november",
  "december",
] as const;

// The day of the history banner: "Idag" for today's local date, else e.g. "3 mars".
export function historyDay(createdAt: string | null | undefined, now: Date = new Date()): string {
  const date = new Date(createdAt ?? "");
  if (Number.isNaN(date.getTime())) return "";
  if (date.toDateString() === now.toDateString()) return "Idag";
  // As sv-SE writes a day with the month's full name; without Intl, whose first use is slow.
  return `${date.getDate()} ${swedishMonths[date.getMonth()]}`;
}

const cloudAnalysisTexts: Partial<Record<JobStatus, string>> = {
  PENDING: "Köar för transkribering och analys...",
  PROCESSING: "Transkriberar och analyserar med KB-Whisper Large...",
  FAILED: "Transkribering/analys misslyckades.",
};

const cloudTexts: Partial<Record<JobStatus, string>> = {
  PENDING: "Köar för transkribering...",
  PROCESSING: "Transkriberar med KB-Whisper Large...",
  FAILED: "Transkribering misslyckades.",
};

// A failed job says what the service gave as its reason, when it gave one.
export function cloudStatusText(mode: RecordingMode, status: JobStatus | null, failure: string | null = null): string {
  const texts = mode === "cloud_analysis" ? cloudAnalysisTexts : cloudTexts;
  const text = (status && texts[status]) ?? "Bearbetar i molnet...";
  const reason = failure?.trim();
  return status === "FAILED" && reason ? `${text.replace(/\.$/, "")}: ${reason}` : text;
}

export type SpeakerColour = "brand" | "blue" | "emerald" | "amber" | "violet" | "rose" | "cyan";

const palette: readonly SpeakerColour[] = ["blue", "emerald", "amber", "violet", "rose", "cyan"];

// The user's own channel takes the brand colour; every other speaker a colour picked by a hash
// of its canonical key, so a speaker keeps its colour across meetings.
export function speakerColour(speaker: string): SpeakerColour {
  if (speaker === "DU" || speaker === "mic") return "brand";
  const key = canonicalSpeaker(speaker);
  let hash = 0;
  for (let i = 0; i < key.length; i++) hash = (Math.imul(hash, 31) + key.charCodeAt(i)) >>> 0;
  return palette[hash % palette.length]!;
}

// Written out in full so the style sheet's scanner finds every class.
export const speakerColourClasses: Readonly<Record<SpeakerColour, string>> = {
  brand: "text-brand dark:text-sky-300",
  blue: "text-blue-700 dark:text-blue-300",
  emerald: "text-emerald-700 dark:text-emerald-300",
  amber: "text-amber-700 dark:text-amber-300",
  violet: "text-violet-700 dark:text-violet-300",
  rose: "text-rose-700 dark:text-rose-300",
  cyan: "text-cyan-700 dark:text-cyan-300",
};

export type TurnGap = "large" | "small";

// A pause of at least `pauseBreakMs` before a turn sets it apart with a large gap.
export function turnGap(
  previous: { end_time: number } | undefined,
  turn: { start_time: number },
  pauseBreakMs: number,
): TurnGap {
  if (!previous) return "small";
  // Whole microseconds, so that 3.5 - 2.0 and 2.6 - 1.1 are both a pause of 1,500 ms.
  const pauseMs = Math.round((turn.start_time - previous.end_time) * 1e6) / 1e3;
  return pauseMs >= pauseBreakMs ? "large" : "small";
}

// The hint under the minutes placeholder.
export function minutesHint(state: {
  isRecording: boolean;
  cloudStreamingActive: boolean;
  autoAnalyze: boolean;
  hasSegments: boolean;
}): string {
  if (state.isRecording)
    return state.cloudStreamingActive && state.autoAnalyze
      ? "AI-analysen startar när du stoppar inspelningen."
      : "AI-analysen kan startas när inspelningen är klar.";
  if (state.hasSegments) return "Skapa ett AI-protokoll med sammanfattning, beslut och åtgärder.";
  return "Starta inspelningen för att se transkribering i realtid.";
}
