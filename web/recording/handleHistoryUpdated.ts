// What the page does when the native side has saved a stopped recording ("history-updated"),
// and the other ends of a recording: discarded, settled by a new start or a cancel, removed.
import { toast } from "sonner";
import { afterTranscription } from "../analytics/feedbackFlow";
import { captureEvent, telemetryEvents } from "../analytics/telemetry";
import { serializeSpeakerMap } from "../cloud/speakerMap";
import { callNative } from "../native/commands";
import type { DiscardedRecording, RecordingFileRef } from "../native/records";
import type { RecordingWithDiagnostics } from "../stores/types";
import { patchShownRecording } from "../stores/shownRecording";
import { useAppStore } from "../stores/useAppStore";
import { getToken, useAuthStore } from "../stores/useAuthStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import { autoSyncRecording } from "./autoSyncRecording";
import { finishStreamedRecording } from "./finishStreamedRecording";
import { localOutcomeProperties } from "./localOutcome";
import { isCloudMode } from "../stores/constants";
import { getRecordingSession } from "./recordingSession";

export const DISCARDED_TEXT = "Inspelningen var kortare än tre sekunder och sparades inte.";

const app = () => useAppStore.getState();

// The names given to speakers during the recording go with the saved meeting.
async function flushLiveSpeakerNames(id: number): Promise<void> {
  const { liveSpeakerMap, pendingSpeakerData, liveAutoKeys } = app();
  const participants = pendingSpeakerData?.participants ?? [];
  if (Object.keys(liveSpeakerMap).length === 0 && participants.length === 0) return;
  const speakerMap = serializeSpeakerMap({ map: liveSpeakerMap, participants, auto: liveAutoKeys });
  try {
    await callNative("save_speaker_map_to_db", { id, speakerMap });
  } catch (error) {
    console.error("Failed to flush pending speaker_map:", error);
    return;
  }
  app().setPendingSpeakerData(null);
  app().clearLiveSpeakerData();
  patchShownRecording(id, { speaker_map: speakerMap });
}

function reportLocalTranscript(r: RecordingWithDiagnostics, seconds: number): void {
  const d = r.diagnostics;
  let textProduced: boolean;
  if (d) {
    textProduced = d.segments_saved > 0;
    if (textProduced) telemetryEvents.transcriptionCompleted(d.word_count);
  } else {
    const live = useTranscriptionStore.getState().segments;
    textProduced = live.length > 0;
    if (textProduced) {
      telemetryEvents.transcriptionCompleted(live.reduce((sum, s) => sum + s.text.split(" ").length, 0));
    }
  }
  if (textProduced) afterTranscription(true);
  if (d && !d.cloud_streaming) captureEvent("local_transcript_outcome", localOutcomeProperties(d, seconds));
}

export async function handleHistoryUpdated(r: RecordingWithDiagnostics): Promise<void> {
  console.info("ControlBar: history-updated", r?.id);
  const session = getRecordingSession();
  const owner = r && typeof r.id === "number" ? session.ownerOfRow(r) : null;
  if (app().isRecording) {
    console.info("ControlBar: Ignoring history-updated — new recording already active");
    // The view belongs to the new recording; the saved one still gets its streamed text.
    if (owner) await session.persistStreamedSegments(owner);
    return;
  }
  if (!r || typeof r.id !== "number" || !r.file_path) return;
  const seconds = session.lastElapsedSeconds;
  telemetryEvents.recordingStopped(seconds);
  session.marker.saved(r.file_path);
  app().setSession(r.file_path, String(r.id));
  app().setUploadStatus("idle");
  app().setActiveJob(r);
  useTranscriptionStore.getState().setIsProcessing(false);

  await flushLiveSpeakerNames(r.id);

  const streamed = app().cloudStreamingActive;
  if (!streamed) reportLocalTranscript(r, seconds);
  const cloudMode = isCloudMode(app().effectiveMode);
  if (streamed) {
    app().setUploadStatus("idle");
    await finishStreamedRecording({
      recording: { id: r.id, file_path: r.file_path },
      owner,
      isCloudMode: cloudMode,
      token: getToken(),
    });
    return;
  }
  if (cloudMode && useAuthStore.getState().isSignedIn) await autoSyncRecording(r, app().effectiveMode);
}

export function onRecordingDiscarded(payload: DiscardedRecording): void {
  getRecordingSession().marker.discarded(payload.file_path, payload.duration_sec);
  if (app().isRecording) return;
  useTranscriptionStore.getState().setIsProcessing(false);
  app().setUploadStatus("idle");
  toast.info(DISCARDED_TEXT);
}

// A recording settled by a new start or a cancel is saved by the native side without segments:
// a streamed one gets its own list written here at once, and its later chunks as they come.
export async function onRecordingSettled(payload: RecordingWithDiagnostics): Promise<void> {
  const session = getRecordingSession();
  if (payload?.file_path) session.marker.saved(payload.file_path);
  if (!payload || typeof payload.id !== "number") return;
  const owner = session.ownerOfRow(payload);
  // A locally transcribed recording has its segments saved by the native side itself.
  if (owner?.streamed) await session.persistStreamedSegments(owner);
}

// A row saved early (its last local segments still being transcribed): its owner learns its id.
export function onRecordingProcessing(payload: RecordingWithDiagnostics): void {
  if (payload && typeof payload.id === "number") getRecordingSession().ownerOfRow(payload);
}

export function onRecordingRemoved(
  filePath: string,
  s: {
    isRecording: boolean;
    markSaved: (path: string) => void;
    setIsProcessing: (value: boolean) => void;
    setUploadStatus: (value: "idle") => void;
  },
): void {
  s.markSaved(filePath);
  if (s.isRecording) return;
  s.setIsProcessing(false);
  s.setUploadStatus("idle");
}

export function onRecordingRemovedEvent(payload: RecordingFileRef): void {
  onRecordingRemoved(payload.file_path, {
    isRecording: app().isRecording,
    markSaved: (path) => getRecordingSession().marker.saved(path),
    setIsProcessing: (value) => useTranscriptionStore.getState().setIsProcessing(value),
    setUploadStatus: (value) => app().setUploadStatus(value),
  });
}

export function onTranscriptionAfterSave(): void {
  captureEvent("local_segment_after_save", {});
}
