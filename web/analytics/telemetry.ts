import { toast, type ExternalToast } from "sonner";
import { appVersion, buildChannel } from "../stores/constants";
import type { AnalysisSource, TelemetryCatalogue, TelemetryEvent, TelemetryProperties } from "./catalogue";
import { posthogClient, type AnalyticsClient } from "./client";
import { markErrorThisSession } from "./feedbackSession";
import { scrubText } from "./scrub";

export type { TelemetryCatalogue, TelemetryEvent, TelemetryProperties } from "./catalogue";
export { telemetryEventNames } from "./catalogue";

export const superProperties = {
  platform: "desktop",
  app_version: appVersion,
  build_channel: buildChannel,
} as const;

type Phase = "idle" | "starting" | "loaded" | "off";

let client: AnalyticsClient | null = null;
let phase: Phase = "idle";
// What waits for the client, in order: events, and the identity changes made between them.
type Waiting = ["capture", string, Record<string, unknown>] | ["identify", string] | ["reset"];
let waiting: Waiting[] = [];
const loadedListeners: (() => void)[] = [];
const maxWaiting = 200;

// Runs once when the interface loads. Events captured before the client reports that it has
// loaded wait here, so that every event carries the super properties.
export function analyticsInit(useClient: AnalyticsClient = posthogClient()): void {
  if (phase !== "idle") return;
  client = useClient;
  phase = "starting";
  const started = client.start(() => {
    if (phase !== "starting") return;
    client!.register({ ...superProperties });
    phase = "loaded";
    send("app_opened", {});
    const queued = waiting;
    waiting = [];
    for (const entry of queued) replay(entry);
    for (const listener of loadedListeners.splice(0)) safely(listener);
  });
  if (!started) {
    phase = "off";
    waiting = [];
  }
}

// Work that must wait until the client has loaded (for example the leftover recording report).
export function whenAnalyticsLoaded(listener: () => void): void {
  if (phase === "loaded") safely(listener);
  else if (phase !== "off") loadedListeners.push(listener);
}

function safely(action: () => void): void {
  try {
    action();
  } catch (error) {
    console.warn("Analys:", error);
  }
}

function send(event: string, properties: Record<string, unknown>): void {
  safely(() => client?.capture(event, properties));
}

function replay(entry: Waiting): void {
  if (entry[0] === "capture") send(entry[1], entry[2]);
  else if (entry[0] === "identify") safely(() => client?.identify(entry[1]));
  else newAnonymousIdentity();
}

function newAnonymousIdentity(): void {
  safely(() => {
    client?.reset();
    client?.register({ ...superProperties });
  });
}

// Every text in a property, also inside lists and objects.
function cleanValue(value: unknown, depth = 0): unknown {
  if (typeof value === "string") return scrubText(value);
  if (depth > 8 || typeof value !== "object" || value === null) return value;
  if (Array.isArray(value)) return value.map((item) => cleanValue(item, depth + 1));
  const out: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value)) if (item !== undefined) out[key] = cleanValue(item, depth + 1);
  return out;
}

function cleanProperties(properties: object | undefined): Record<string, unknown> {
  return cleanValue(properties ?? {}) as Record<string, unknown>;
}

// The one sending function. Never fails and never waits.
export function captureEvent<E extends TelemetryEvent>(event: E, properties?: TelemetryCatalogue[E]): void;
export function captureEvent(event: string, properties?: TelemetryProperties): void;
export function captureEvent(event: string, properties?: object): void {
  const clean = cleanProperties(properties);
  if (phase === "loaded") send(event, clean);
  else if (phase !== "off" && waiting.length < maxWaiting) waiting.push(["capture", event, clean]);
}

// While the client loads, an identity change waits behind the events captured before it, so
// that each event goes out under the identity it was captured under.
function whileStarting(entry: Waiting): boolean {
  if (phase !== "starting" || waiting.length === 0) return false;
  if (waiting.length < maxWaiting) waiting.push(entry);
  return true;
}

export function identifyUser(userId: string): void {
  if (phase !== "loaded" && phase !== "starting") return;
  if (!whileStarting(["identify", userId])) safely(() => client?.identify(userId));
}

// After sign-out: a new anonymous id, and the super properties again.
export function resetIdentity(): void {
  if (phase !== "loaded" && phase !== "starting") return;
  if (!whileStarting(["reset"])) newAnonymousIdentity();
}

const trailingCode = /\s*\([a-z]+(?:_[a-z]+)+\)\s*$/u;

export function stripTrailingCode(message: string): string {
  return message.replace(trailingCode, "");
}

// Shows an error toast and reports it. A code in parentheses at the end of the text is for us,
// not for the user, and is left out of the toast.
export function reportError(
  code: string,
  message: string,
  properties?: TelemetryProperties,
  toastOptions?: ExternalToast,
): void {
  safely(() => void toast.error(stripTrailingCode(message), toastOptions));
  markErrorThisSession();
  captureEvent("error_shown", { ...properties, surface: "desktop", code });
}

// An error's message as an analytics property: without local paths and e-mail addresses.
export function errorProperty(error: unknown): string {
  if (error === undefined || error === null) return "unknown";
  const message = error instanceof Error ? error.message : String(error);
  return message === "" ? "unknown" : scrubText(message);
}

export const telemetryEvents = {
  recordingStarted: (mode: "cloud" | "local") => captureEvent("recording_started", { mode }),
  mcpToggled: (enabled: boolean) => captureEvent("mcp_toggled", { enabled }),
  cloudModelEnabled: (source: TelemetryCatalogue["cloud_model_enabled"]["source"]) =>
    captureEvent("cloud_model_enabled", { source }),
  recordingStopped: (durationSeconds: number) =>
    captureEvent("recording_stopped", { duration_seconds: durationSeconds }),
  transcriptionCompleted: (wordCount: number) => captureEvent("transcription_completed", { word_count: wordCount }),
  analysisRequested: (source: AnalysisSource = "manual") => captureEvent("analysis_requested", { source }),
  analysisCompleted: (
    source: AnalysisSource = "manual",
    extra?: { names_applied?: number; groups_applied?: number; hint_count?: number },
  ) => captureEvent("analysis_completed", { ...extra, source }),
  speakerRenamed: (properties: TelemetryCatalogue["speaker_renamed"]) => captureEvent("speaker_renamed", properties),
  analysisFailed: (error: unknown, source: AnalysisSource | "cloud_job" = "manual") =>
    captureEvent("analysis_failed", { error: errorProperty(error), source }),
  speakersIdentifyRequested: () => captureEvent("speakers_identify_requested", {}),
  transcriptExported: (properties: TelemetryCatalogue["transcript_exported"]) =>
    captureEvent("transcript_exported", properties),
  cloudSyncStarted: () => captureEvent("cloud_sync_started", {}),
  cloudSyncCompleted: (wordCount: number) => captureEvent("cloud_sync_completed", { word_count: wordCount }),
  cloudSyncFailed: (error: unknown) => captureEvent("cloud_sync_failed", { error_code: errorProperty(error) }),
  transcriptCopied: () => captureEvent("transcript_copied", {}),
  settingsOpened: () => captureEvent("settings_opened", {}),
  diarizationFailed: (error: unknown) =>
    captureEvent("diarization_failed", { reason: errorProperty(error), source: "auto_stop" }),
  cloudChunkError: (speaker: string, error: unknown, attempts: number) =>
    captureEvent("cloud_chunk_error", { speaker, message: errorProperty(error).slice(0, 140), attempts }),
};
