// What the views do with a transcript: copy it, make minutes from it, forget its vanished cloud job.
import { analyzeWithRetry, AnalyzeKeyStore } from "../cloud/analyze";
import { reanalyzeJob, reanalyzeTranscript } from "../cloud/api";
import { isCloudJobNotFoundError } from "../cloud/errors";
import type { Analysis, NamingRequest } from "../cloud/types";
import { writeText } from "../native/clipboard";
import { callNative } from "../native/commands";

// Copies through the clipboard plug-in, falling back to the web view's own clipboard.
export async function copyText(text: string): Promise<void> {
  try {
    await writeText(text);
  } catch (error) {
    console.warn("Urklipp via plugin misslyckades, provar webbläsarens API:", error);
    await navigator.clipboard.writeText(text);
  }
}

// The text the minutes are made from: the cloud transcript, else the segments' texts.
export function analysisText(
  recording: { cloud_transcript?: string | null } | null | undefined,
  segments: readonly { text: string }[],
): string {
  const cloud = recording?.cloud_transcript?.trim();
  if (cloud) return cloud;
  return segments.map((s) => s.text).join(" ");
}

// Shared by every minutes request of the home view, so repeated requests reuse one key.
export const reanalysisKeys = new AnalyzeKeyStore();

export interface ReanalysisRequest {
  cloudJobId?: string | null;
  cloudSync: boolean;
  fullText: string;
  templateId: string;
  token: string;
  keys?: AnalyzeKeyStore | null;
  naming?: NamingRequest;
}

export interface ReanalysisResult {
  raw: Analysis;
  cloudJobGone: boolean;
}

export async function runReanalysis(request: ReanalysisRequest): Promise<ReanalysisResult> {
  const { cloudJobId, cloudSync, fullText, templateId, token, keys, naming } = request;
  const analyze = (text: string, template: string, tok: string, options: { idempotencyKey?: string }) =>
    reanalyzeTranscript(text, template, tok, naming ? { ...options, naming } : options);
  const local = () =>
    keys
      ? analyzeWithRetry({ text: fullText, templateId, token, keys, call: analyze })
      : analyze(fullText, templateId, token, {});

  let raw: Analysis;
  let cloudJobGone = false;
  if (cloudJobId && cloudSync) {
    try {
      raw = ((await reanalyzeJob(cloudJobId, templateId, token)).analysis ?? {}) as Analysis;
    } catch (error) {
      if (!isCloudJobNotFoundError(error)) throw error;
      raw = await local();
      cloudJobGone = true;
    }
  } else {
    raw = await local();
  }
  if (typeof raw?.summary !== "string" || raw.summary.trim() === "") {
    throw new Error("Omanalysen gav ingen sammanfattning.");
  }
  return { raw, cloudJobGone };
}

// The cloud job of a recording is gone: the recording becomes local again.
export async function forgetCloudJob(
  recordingId: number,
): Promise<{ sync_status: "local"; cloud_job_id: null } | null> {
  try {
    await callNative("update_recording_status", { id: recordingId, status: "local", cloudJobId: null });
    return { sync_status: "local", cloud_job_id: null };
  } catch (error) {
    console.error("Kunde inte glömma det raderade molnjobbet:", error);
    return null;
  }
}
