import { create } from "zustand";
import type { RecordingMode } from "./constants";
import type { AnalysisRecord, JobStatus, PendingSpeakerData, Recording } from "./types";

export type UploadStatus = "idle" | "uploading" | "success" | "error";

export interface AppState {
  // The recording now: written by the recording road only; everyone else reads.
  isRecording: boolean;
  cloudStreamingActive: boolean;
  // How the next recording is transcribed: the chosen mode while online, else local
  // (`effectiveModeFor`); written only by `followRecordingMode` and `followConnection`.
  effectiveMode: RecordingMode;
  isOnline: boolean;
  // The audio engine's standing warning ("audio-warning" until "audio-warning-cleared").
  audioWarning: string | null;
  // The running recording has lost its microphone: "DU" is not recorded.
  micMissing: boolean;
  // The after-stop processing of the recording that just ended (upload, job, minutes). A flow
  // that writes here checks first that it still owns the session it began with.
  uploadStatus: UploadStatus;
  errorMessage: string | null;
  currentSessionPath: string | null;
  currentSessionId: string | null;
  uploadedJobId: string | null;
  processingStatus: JobStatus | null;
  analysisData: AnalysisRecord | null;
  templateId: string;
  // The meeting shown in the home view and where it came from (the library or the live
  // recording). A late answer writes to the library by its own recording id, and here only
  // while that meeting is still shown.
  activeJob: Recording | null;
  activeJobFromHistory: boolean;
  // Speaker names of the live recording, before they are stored with the meeting.
  pendingSpeakerData: PendingSpeakerData | null;
  liveSpeakerMap: Record<string, string>;
  liveAutoKeys: string[];

  setIsRecording(value: boolean): void;
  setCloudStreamingActive(value: boolean): void;
  setEffectiveMode(value: RecordingMode): void;
  setIsOnline(value: boolean): void;
  setAudioWarning(value: string | null): void;
  setMicMissing(value: boolean): void;
  setUploadStatus(value: UploadStatus): void;
  setErrorMessage(value: string | null): void;
  setUploadedJobId(value: string | null): void;
  setProcessingStatus(value: JobStatus | null): void;
  setAnalysisData(value: AnalysisRecord | null): void;
  setTemplateId(value: string): void;
  setPendingSpeakerData(value: PendingSpeakerData | null): void;
  setLiveSpeakerMap(value: Record<string, string>): void;
  setLiveAutoKeys(value: string[]): void;
  setSession(path: string | null, id: string | null): void;
  setActiveJob(recording: Recording | null, fromHistory?: boolean): void;
  clearLiveSpeakerData(): void;
  reset(): void;
  resetToLive(): void;
}

const processingReset = {
  uploadedJobId: null,
  processingStatus: null,
  analysisData: null,
  errorMessage: null,
  uploadStatus: "idle",
} as const;

export const useAppStore = create<AppState>()((set) => ({
  isRecording: false,
  cloudStreamingActive: false,
  effectiveMode: "local",
  isOnline: true,
  audioWarning: null,
  micMissing: false,
  uploadStatus: "idle",
  errorMessage: null,
  currentSessionPath: null,
  currentSessionId: null,
  uploadedJobId: null,
  processingStatus: null,
  analysisData: null,
  templateId: "general",
  activeJob: null,
  activeJobFromHistory: false,
  pendingSpeakerData: null,
  liveSpeakerMap: {},
  liveAutoKeys: [],

  // A recording that ends takes its lost microphone with it.
  setIsRecording: (isRecording) => set(isRecording ? { isRecording } : { isRecording, micMissing: false }),
  setCloudStreamingActive: (cloudStreamingActive) => set({ cloudStreamingActive }),
  setEffectiveMode: (effectiveMode) => set({ effectiveMode }),
  setIsOnline: (isOnline) => set({ isOnline }),
  setAudioWarning: (audioWarning) => set({ audioWarning }),
  setMicMissing: (micMissing) => set({ micMissing }),
  setUploadStatus: (uploadStatus) => set({ uploadStatus }),
  setErrorMessage: (errorMessage) => set({ errorMessage }),
  setUploadedJobId: (uploadedJobId) => set({ uploadedJobId }),
  setProcessingStatus: (processingStatus) => set({ processingStatus }),
  setAnalysisData: (analysisData) => set({ analysisData }),
  setTemplateId: (templateId) => set({ templateId }),
  setPendingSpeakerData: (pendingSpeakerData) => set({ pendingSpeakerData }),
  setLiveSpeakerMap: (liveSpeakerMap) => set({ liveSpeakerMap }),
  setLiveAutoKeys: (liveAutoKeys) => set({ liveAutoKeys }),
  setSession: (currentSessionPath, currentSessionId) => set({ currentSessionPath, currentSessionId }),
  setActiveJob: (activeJob, fromHistory = false) => set({ activeJob, activeJobFromHistory: fromHistory }),
  clearLiveSpeakerData: () => set({ liveSpeakerMap: {}, liveAutoKeys: [] }),
  reset: () => set({ ...processingReset }),
  resetToLive: () =>
    set({
      ...processingReset,
      activeJob: null,
      pendingSpeakerData: null,
      activeJobFromHistory: false,
      liveSpeakerMap: {},
      liveAutoKeys: [],
    }),
}));

// The one rule of the effective mode: the chosen mode while online, else local.
export function effectiveModeFor(mode: RecordingMode, online: boolean): RecordingMode {
  return online ? mode : "local";
}

// The effective mode follows a changed recording mode.
export function followRecordingMode(mode: RecordingMode): void {
  const app = useAppStore.getState();
  app.setEffectiveMode(effectiveModeFor(mode, app.isOnline));
}

// The effective mode follows the connection.
export function followConnection(online: boolean, mode: RecordingMode): void {
  const app = useAppStore.getState();
  app.setIsOnline(online);
  app.setEffectiveMode(effectiveModeFor(mode, online));
}
