// Version constants and the recording modes shared by the whole interface.

export const appVersion = "0.12.6";
export const buildChannel = "release";

export type RecordingMode = "local" | "cloud" | "cloud_analysis";
export const recordingModes: readonly RecordingMode[] = ["local", "cloud", "cloud_analysis"];

export function isCloudMode(mode: RecordingMode): boolean {
  return mode === "cloud" || mode === "cloud_analysis";
}

// Base address of the cloud service; a build setting. The API base is derived from it.
export const defaultBackendUrl: string =
  (import.meta.env.VITE_VOKT_BACKEND_URL as string | undefined) || "https://api.vokt.se";
