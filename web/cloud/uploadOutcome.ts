// The analytics event "cloud_upload_outcome": one per upload, whatever the upload's road.

import type { TelemetryCatalogue, UploadOutcome } from "../analytics/catalogue";
import { probeWav } from "./probeWav";

export type { UploadOutcome };
export type UploadFormat = TelemetryCatalogue["cloud_upload_outcome"]["format"];

export type UploadLabel = "desktop_autosync" | "desktop_retranscribe" | "desktop_sync_list" | "desktop_diarize_stop";

// Sends one analytics event.
export type Capture = (event: "cloud_upload_outcome", properties: TelemetryCatalogue["cloud_upload_outcome"]) => void;

export interface UploadFacts {
  path: string;
  sizeBytes: number;
  format: UploadFormat;
  channels: number | null;
  durationSecs: number | null;
  opusBitrate: number | null;
  policySource: string | null;
}

// Sends the event for the first outcome it is given and ignores every later call.
export type UploadReporter = (outcome: UploadOutcome, httpStatus?: number | null) => void;

export function uploadOutcomeFromStatus(status: number): UploadOutcome {
  if (status >= 200 && status <= 299) return "ok";
  return status === 413 ? "blocked_size" : "failed_server";
}

const round = (value: number, digits: number) => {
  const scale = 10 ** digits;
  return Math.round(value * scale) / scale;
};

export function uploadOutcomeProperties(
  facts: UploadFacts,
  outcome: UploadOutcome,
  httpStatus: number | null,
): TelemetryCatalogue["cloud_upload_outcome"] {
  return {
    path: facts.path,
    outcome,
    mechanism: "multipart",
    size_mb: round(facts.sizeBytes / 1_048_576, 2),
    duration_min: facts.durationSecs == null ? null : round(facts.durationSecs / 60, 1),
    format: facts.format,
    channels: facts.channels,
    http_status: httpStatus,
    opus_bitrate: facts.opusBitrate,
    policy_source: facts.policySource,
  };
}

export function reportUploadOutcome(capture: Capture, facts: UploadFacts): UploadReporter {
  let sent = false;
  return (outcome, httpStatus = null) => {
    if (sent) return;
    sent = true;
    try {
      capture("cloud_upload_outcome", uploadOutcomeProperties(facts, outcome, httpStatus ?? null));
    } catch {
      // Analytics never stand in the way of an upload.
    }
  };
}

// For bytes read into the page: the size is their count, the rest comes from the WAV header.
export function pageUploadReporter(capture: Capture, label: UploadLabel, bytes: Uint8Array): UploadReporter {
  const probe = probeWav(bytes);
  return reportUploadOutcome(capture, {
    path: label,
    sizeBytes: bytes.length,
    format: probe.format,
    channels: probe.channels,
    durationSecs: probe.durationSec,
    opusBitrate: null,
    policySource: null,
  });
}

// What upload_cloud_audio answers about the file it sent or refused.
export interface NativeUploadAnswer {
  size_bytes: number;
  format: "wav" | "opus";
  channels: number;
  duration_secs: number | null;
  opus_bitrate: number;
}

export function nativeUploadFacts(label: UploadLabel, answer: NativeUploadAnswer, policySource: string): UploadFacts {
  return {
    path: label,
    sizeBytes: answer.size_bytes,
    format: answer.format,
    channels: answer.channels === 0 ? null : answer.channels,
    durationSecs: answer.duration_secs,
    opusBitrate: answer.opus_bitrate === 0 ? null : answer.opus_bitrate,
    policySource,
  };
}

// When the native command could not reach the service, nothing is known about the file.
export function unreachableUploadFacts(label: UploadLabel, policySource: string): UploadFacts {
  return {
    path: label,
    sizeBytes: 0,
    format: "unknown",
    channels: null,
    durationSecs: null,
    opusBitrate: null,
    policySource,
  };
}
