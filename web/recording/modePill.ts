import { TEXTS } from "./recordingTexts";
import { isCloudMode } from "../stores/constants";
import type { RecordingMode } from "./recordingConditions";

export type PillState = "recording" | "processing" | "offline" | "normal";

export interface PillInputs {
  isRecording: boolean;
  isProcessing: boolean;
  uploadStatus: string;
  processingStatus: string | null;
  isOnline: boolean;
  recordingMode: RecordingMode;
  signedIn: boolean;
  effectiveMode: RecordingMode;
}

export interface PillView {
  state: PillState;
  label: string;
  // The mode shown: "local" for the hard-drive icon, anything else for the cloud icon.
  shownMode: RecordingMode;
  opensMenu: boolean;
}

export const shownMode = (signedIn: boolean, effectiveMode: RecordingMode): RecordingMode =>
  signedIn ? effectiveMode : "local";

export const modeName = (mode: RecordingMode): string => (isCloudMode(mode) ? TEXTS.modeCloud : TEXTS.modeLocal);

// The chip's state, the first that applies.
export function modePill(i: PillInputs): PillView {
  const mode = shownMode(i.signedIn, i.effectiveMode);
  if (i.isRecording)
    return { state: "recording", label: TEXTS.modeRecordingPrefix + modeName(mode), shownMode: mode, opensMenu: false };
  if (
    i.isProcessing ||
    i.uploadStatus === "uploading" ||
    i.processingStatus === "PROCESSING" ||
    i.processingStatus === "PENDING"
  ) {
    return { state: "processing", label: TEXTS.modeProcessing, shownMode: mode, opensMenu: false };
  }
  if (!i.isOnline && isCloudMode(i.recordingMode)) {
    return { state: "offline", label: TEXTS.modeOffline, shownMode: mode, opensMenu: true };
  }
  return { state: "normal", label: modeName(mode), shownMode: mode, opensMenu: true };
}

// The entry of the menu that is highlighted.
export const highlightedEntry = (recordingMode: RecordingMode): "cloud" | "local" | null =>
  isCloudMode(recordingMode) ? "cloud" : recordingMode === "local" ? "local" : null;

export interface ModeChoice {
  recordingMode: "cloud" | "local";
  effectiveMode: "cloud" | "local";
  // Send cloud_model_enabled with the source "mode_pill".
  cloudEnabled: boolean;
}

// What choosing an entry of the menu changes.
export function chooseMode(
  entry: "cloud" | "local",
  current: { recordingMode: RecordingMode; isOnline: boolean },
): ModeChoice {
  return {
    recordingMode: entry,
    effectiveMode: current.isOnline ? entry : "local",
    cloudEnabled: entry === "cloud" && current.recordingMode === "local",
  };
}
