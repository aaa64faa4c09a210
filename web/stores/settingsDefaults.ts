import { defaultBackendUrl, recordingModes, type RecordingMode } from "./constants";

export type RetentionPolicy = "24h" | "immediate_delete";
export type LocalAudioRetention = "keep_all" | "days_30" | "days_90" | "gb_10";
export type TranscriptionLanguage = "sv" | "no" | "en";
export type CloudDiarizationMode = "structured" | "merged";

export interface Settings {
  vadThreshold: number;
  silenceDuration: number;
  modelSize: string;
  retentionPolicy: RetentionPolicy;
  localAudioRetention: LocalAudioRetention;
  backendUrl: string;
  apiKey: string;
  inputDevice: string | null;
  transcriptionLanguage: TranscriptionLanguage;
  cloudSync: boolean;
  mcpEnabledFor: string | null;
  cloudDiarizationMode: CloudDiarizationMode;
  pauseBreakMs: number;
  micIsSingleSpeaker: boolean;
  autoAnalyze: boolean;
  autoDiarize: boolean;
  nameSpeakersWithProtocol: boolean;
  recordingMode: RecordingMode;
  modeExplicitlySet: boolean;
  cloudChoicePending: boolean;
  autoTranscribeCloud: boolean;
  autoAnalyzeCloud: boolean;
}

export const settingsVersion = 10;

export function defaultSettings(): Settings {
  return {
    vadThreshold: 0.008,
    silenceDuration: 1200,
    modelSize: "small",
    retentionPolicy: "24h",
    localAudioRetention: "keep_all",
    backendUrl: defaultBackendUrl,
    apiKey: "",
    inputDevice: null,
    transcriptionLanguage: "sv",
    cloudSync: false,
    mcpEnabledFor: null,
    cloudDiarizationMode: "structured",
    pauseBreakMs: 1500,
    micIsSingleSpeaker: true,
    autoAnalyze: true,
    autoDiarize: true,
    nameSpeakersWithProtocol: true,
    recordingMode: "local",
    modeExplicitlySet: false,
    cloudChoicePending: false,
    autoTranscribeCloud: false,
    autoAnalyzeCloud: false,
  };
}

type Check = (value: unknown) => boolean;
const isNumber: Check = (v) => typeof v === "number" && Number.isFinite(v);
const isText: Check = (v) => typeof v === "string";
const isTextOrNull: Check = (v) => v === null || typeof v === "string";
const isBool: Check = (v) => typeof v === "boolean";
const oneOf =
  (...values: readonly string[]): Check =>
  (v) =>
    typeof v === "string" && values.includes(v);

// What a stored value must look like to replace the default; anything else keeps the default.
export const settingsShape: Readonly<Record<keyof Settings, Check>> = {
  vadThreshold: isNumber,
  silenceDuration: isNumber,
  modelSize: isText,
  retentionPolicy: oneOf("24h", "immediate_delete"),
  localAudioRetention: oneOf("keep_all", "days_30", "days_90", "gb_10"),
  backendUrl: isText,
  apiKey: isText,
  inputDevice: isTextOrNull,
  transcriptionLanguage: oneOf("sv", "no", "en"),
  cloudSync: isBool,
  mcpEnabledFor: isTextOrNull,
  cloudDiarizationMode: oneOf("structured", "merged"),
  pauseBreakMs: isNumber,
  micIsSingleSpeaker: isBool,
  autoAnalyze: isBool,
  autoDiarize: isBool,
  nameSpeakersWithProtocol: isBool,
  recordingMode: oneOf(...recordingModes),
  modeExplicitlySet: isBool,
  cloudChoicePending: isBool,
  autoTranscribeCloud: isBool,
  autoAnalyzeCloud: isBool,
};

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// The defaults overlaid field by field with the stored fields that have the right shape.
export function mergeSettings(stored: unknown, defaults: Settings = defaultSettings()): Settings {
  const merged: Settings = { ...defaults };
  if (!isPlainObject(stored)) return merged;
  for (const field of Object.keys(settingsShape) as (keyof Settings)[]) {
    const value = stored[field];
    if (Object.hasOwn(stored, field) && settingsShape[field](value)) {
      (merged as unknown as Record<string, unknown>)[field] = value;
    }
  }
  return merged;
}
