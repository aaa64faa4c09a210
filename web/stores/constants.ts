// Version constants and the recording modes shared by the whole interface.

// The program's version has one source, the file VERSION at the top of the source tree.
import versionFile from "../../VERSION?raw";

export const appVersion: string = versionFile.trim();
export const buildChannel = "release";

export type RecordingMode = "local" | "cloud" | "cloud_analysis";
export const recordingModes: readonly RecordingMode[] = ["local", "cloud", "cloud_analysis"];

// Whether a mode streams to the cloud; a stored or reported mode may be any text.
export function isCloudMode(mode: string): boolean {
  return mode === "cloud" || mode === "cloud_analysis";
}

// Base address of the cloud service; a build setting. The API base is derived from it.
export const defaultBackendUrl: string =
  (import.meta.env.VITE_VOKT_BACKEND_URL as string | undefined) || "https://api.vokt.se";
