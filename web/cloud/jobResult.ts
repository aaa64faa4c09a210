// What of a finished job goes into the library: its minutes, its speaker segments, its text.

import type { AnalysisRecord } from "../stores/types";
import type { Job } from "./types";

export const analysisFailedText = "AI-analysen misslyckades. Transkriptet är sparat, försök igen med Starta analys.";

export interface StoredCloudSegment {
  start_time: number;
  end_time: number;
  text: string;
  speaker: string;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];

export function jobAnalysisFailed(job: Job): boolean {
  return job.result?.analysis_failed === true;
}

// The library's analysis record of a job, or null when the job brought no usable minutes.
export function jobAnalysis(job: Job): AnalysisRecord | null {
  const analysis: unknown = job.analysis;
  if (!isObject(analysis) || jobAnalysisFailed(job)) return null;
  const summary = analysis.summary;
  if (typeof summary !== "string" || summary.trim() === "") return null;
  const record: AnalysisRecord = {
    summary,
    decisions: texts(analysis.key_decisions),
    actions: texts(analysis.action_items),
  };
  if (typeof analysis.template_used === "string") record.template_used = analysis.template_used;
  return record;
}

// The record as the library stores it: summary, decisions, actions, then the template when known.
export function analysisRecordJson(record: AnalysisRecord): string {
  const { summary, decisions, actions, template_used } = record;
  return JSON.stringify(
    template_used === undefined ? { summary, decisions, actions } : { summary, decisions, actions, template_used },
  );
}

const seconds = (value: unknown) => (typeof value === "number" ? value : 0);
const speakerOf = (segment: Record<string, unknown>) => (typeof segment.speaker === "string" ? segment.speaker : "");

// The cloud_segments text of a job, or null when the job names no speaker but "MOLN".
export function jobSpeakerSegments(job: Job): string | null {
  const raw: unknown = job.result?.segments;
  if (!Array.isArray(raw)) return null;
  const segments = raw.filter(isObject);
  if (!segments.some((s) => speakerOf(s) !== "" && speakerOf(s) !== "MOLN")) return null;
  const stored: StoredCloudSegment[] = [];
  for (const segment of segments) {
    const text = typeof segment.text === "string" ? segment.text.trim() : "";
    if (text === "") continue;
    stored.push({
      start_time: seconds(segment.start),
      end_time: seconds(segment.end),
      text,
      speaker: speakerOf(segment) || "MÖTET",
    });
  }
  return stored.length > 0 ? JSON.stringify(stored) : null;
}

// The job's whole text, trimmed; empty when it has none.
export function jobText(job: Job): string {
  const text: unknown = job.result?.text;
  return typeof text === "string" ? text.trim() : "";
}

export function wordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/u).length;
}
