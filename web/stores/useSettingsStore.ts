import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { isCloudMode, type RecordingMode } from "./constants";
import { migrateSettings } from "./migrateSettings";
import { safeStateStorage } from "./safeStorage";
import {
  defaultSettings,
  mergeSettings,
  settingsVersion,
  type CloudDiarizationMode,
  type LocalAudioRetention,
  type RetentionPolicy,
  type Settings,
  type TranscriptionLanguage,
} from "./settingsDefaults";
import { storageKeys } from "./storageKeys";
import { followRecordingMode } from "./useAppStore";

// The user's settings (their fields and defaults: settingsDefaults.ts), persisted and migrated
// under their storage key. Only these actions write them; a change of the recording mode also
// moves the effective mode (useAppStore.ts).
export interface SettingsActions {
  setVadThreshold(value: number): void;
  setSilenceDuration(value: number): void;
  setRetentionPolicy(value: RetentionPolicy): void;
  setLocalAudioRetention(value: LocalAudioRetention): void;
  setInputDevice(value: string | null): void;
  setTranscriptionLanguage(value: TranscriptionLanguage): void;
  setCloudSync(value: boolean): void;
  setMcpEnabledFor(value: string | null): void;
  setCloudDiarizationMode(value: CloudDiarizationMode): void;
  setPauseBreakMs(value: number): void;
  setMicIsSingleSpeaker(value: boolean): void;
  setAutoAnalyze(value: boolean): void;
  setAutoDiarize(value: boolean): void;
  setNameSpeakersWithProtocol(value: boolean): void;
  setRecordingMode(mode: RecordingMode): void;
  resolveCloudChoice(mode: RecordingMode): void;
  resetDefaults(): void;
}

export type SettingsState = Settings & SettingsActions;

function persistedSettings(state: SettingsState): Settings {
  const defaults = defaultSettings();
  const out = {} as Record<string, unknown>;
  for (const field of Object.keys(defaults)) out[field] = (state as unknown as Record<string, unknown>)[field];
  return out as unknown as Settings;
}

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set, get) => ({
      ...defaultSettings(),
      setVadThreshold: (vadThreshold) => set({ vadThreshold }),
      setSilenceDuration: (silenceDuration) => set({ silenceDuration }),
      setRetentionPolicy: (retentionPolicy) => set({ retentionPolicy }),
      setLocalAudioRetention: (localAudioRetention) => set({ localAudioRetention }),
      setInputDevice: (inputDevice) => set({ inputDevice }),
      setTranscriptionLanguage: (transcriptionLanguage) => set({ transcriptionLanguage }),
      setCloudSync: (cloudSync) => set({ cloudSync }),
      setMcpEnabledFor: (mcpEnabledFor) => set({ mcpEnabledFor }),
      setCloudDiarizationMode: (cloudDiarizationMode) => set({ cloudDiarizationMode }),
      setPauseBreakMs: (pauseBreakMs) => set({ pauseBreakMs }),
      setMicIsSingleSpeaker: (micIsSingleSpeaker) => set({ micIsSingleSpeaker }),
      setAutoAnalyze: (autoAnalyze) => set({ autoAnalyze }),
      setAutoDiarize: (autoDiarize) => set({ autoDiarize }),
      setNameSpeakersWithProtocol: (nameSpeakersWithProtocol) => set({ nameSpeakersWithProtocol }),
      setRecordingMode: (mode) => {
        set({
          recordingMode: mode,
          autoTranscribeCloud: isCloudMode(mode),
          autoAnalyzeCloud: mode === "cloud_analysis",
          modeExplicitlySet: true,
        });
        followRecordingMode(mode);
      },
      resolveCloudChoice: (mode) => {
        set({
          recordingMode: mode,
          autoTranscribeCloud: mode === "cloud",
          autoAnalyzeCloud: false,
          modeExplicitlySet: true,
          cloudChoicePending: false,
        });
        followRecordingMode(mode);
      },
      resetDefaults: () => {
        const defaults = defaultSettings();
        set({ ...defaults, mcpEnabledFor: get().mcpEnabledFor });
        // Otherwise a reset from a cloud mode would still upload the next local recording.
        followRecordingMode(defaults.recordingMode);
      },
    }),
    {
      name: storageKeys.settings,
      version: settingsVersion,
      storage: createJSONStorage(safeStateStorage),
      partialize: persistedSettings,
      migrate: (state, version) => migrateSettings(state, version) as unknown as SettingsState,
      merge: (stored, current) => ({ ...current, ...mergeSettings(stored, defaultSettings()) }),
    },
  ),
);
