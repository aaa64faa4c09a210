import { captureEvent, type TelemetryProperties } from "../analytics/telemetry";
import { useRemoteConfigStore } from "../stores/remoteConfigStore";
import { useAppStore } from "../stores/useAppStore";
import { getToken } from "../stores/useAuthStore";
import { useSettingsStore } from "../stores/useSettingsStore";
import type { Capture, Log } from "./clock";
import type { LiveInputs } from "./recordingConditions";
import type { RecordingOwner, RecordingOwners } from "./recordingOwners";

// What live separation and naming read of the page's stores, and where they write.

export function liveInputs(): LiveInputs & { liveDiarizeEnabled: boolean } {
  const app = useAppStore.getState();
  return {
    isRecording: app.isRecording,
    cloudStreamingActive: app.cloudStreamingActive,
    token: getToken(),
    online: app.isOnline,
    cloudDiarizationMode: useSettingsStore.getState().cloudDiarizationMode,
    liveDiarizeEnabled: useRemoteConfigStore.getState().liveDiarizeEnabled,
  };
}

// The owner of the recording that runs now, while the page counts it as recording.
export function runningOwner(owners: RecordingOwners): RecordingOwner | null {
  return useAppStore.getState().isRecording ? owners.running() : null;
}

// The runners give plain records of numbers, texts, booleans and null.
export const captureLive: Capture = (event, properties) =>
  captureEvent(event, properties as TelemetryProperties | undefined);

export const logLive: Log = (message, ...details) => console.warn(message, ...details);
