// When a recording streams to the cloud, and when its live speaker separation and naming run.
// A signed-in user counts only with a live token (the stored flag may outlive the session).

import { isCloudMode } from "../stores/constants";

export type RecordingMode = "local" | "cloud" | "cloud_analysis" | string;
export type DiarizationMode = "structured" | "merged" | string;

export interface StreamInputs {
  recordingMode: RecordingMode;
  online: boolean;
  token: string | null | undefined;
}

// Decided once at the start of a recording.
export function shouldStream(i: StreamInputs): boolean {
  return isCloudMode(i.recordingMode) && i.online && typeof i.token === "string" && i.token !== "";
}

export const shouldMergeChannels = (mode: DiarizationMode): boolean => mode === "merged";

// The mode the start reports.
export const startedMode = (streaming: boolean): "cloud" | "local" => (streaming ? "cloud" : "local");

export interface LiveInputs {
  isRecording: boolean;
  cloudStreamingActive: boolean;
  token: string | null | undefined;
  online: boolean;
  cloudDiarizationMode: DiarizationMode;
}

const hasToken = (token: string | null | undefined) => typeof token === "string" && token !== "";

// Live naming runs while a structured cloud recording streams.
export function isLiveNamingAllowed(i: LiveInputs): boolean {
  return (
    i.isRecording && i.cloudStreamingActive && hasToken(i.token) && i.online && i.cloudDiarizationMode === "structured"
  );
}

// Live separation needs the same, and the service's switch.
export function isLiveDiarizeEligible(i: LiveInputs & { liveDiarizeEnabled: boolean }): boolean {
  return isLiveNamingAllowed(i) && i.liveDiarizeEnabled;
}
