import { defaultBackendUrl, isCloudMode } from "./constants";
import { isPlainObject } from "./settingsDefaults";

const missing = (value: unknown) => value === undefined || value === null;

// Brings a stored settings record of another version up to the current one. Fields not named
// here pass unchanged, the recording mode included: a former cloud mode stays until the user
// answers the cloud choice.
export function migrateSettings(state: unknown, storedVersion: number): Record<string, unknown> {
  const s: Record<string, unknown> = isPlainObject(state) ? { ...state } : {};

  s.backendUrl = defaultBackendUrl;
  s.modeExplicitlySet = missing(s.modeExplicitlySet) ? false : s.modeExplicitlySet;
  if (s.retentionPolicy === "keep" || missing(s.retentionPolicy)) s.retentionPolicy = "24h";

  const fillIns: Record<string, unknown> = {
    cloudSync: false,
    cloudDiarizationMode: "structured",
    pauseBreakMs: 1500,
    localAudioRetention: "keep_all",
    micIsSingleSpeaker: true,
    autoAnalyze: true,
    autoDiarize: true,
    nameSpeakersWithProtocol: true,
  };
  for (const [field, value] of Object.entries(fillIns)) {
    if (missing(s[field])) s[field] = value;
  }

  if (storedVersion < 10) {
    s.cloudChoicePending = typeof s.recordingMode === "string" && isCloudMode(s.recordingMode);
  } else if (missing(s.cloudChoicePending)) {
    s.cloudChoicePending = false;
  }
  return s;
}
