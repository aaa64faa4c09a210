// The end of a recording that was streamed to the cloud: its last chunks are waited for, its
// own list is written to its own row, then minutes and speaker work run side by side. A new
// recording or another one shown changes nothing of that; only the view waits for its own.
import { callNative } from "../native/commands";
import { useRemoteConfigStore } from "../stores/remoteConfigStore";
import type { LiveSegment } from "../stores/types";
import { useAppStore } from "../stores/useAppStore";
import { useAuthStore } from "../stores/useAuthStore";
import { useSettingsStore } from "../stores/useSettingsStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import { autoAnalyzeAtStop } from "./autoAnalyzeAtStop";
import { CHUNK_DRAIN_LIMIT_MS } from "./chunkQueue";
import { getRecordingSession } from "./recordingSession";
import { speakerMapFor } from "../stores/shownRecording";
import { shouldDiarizeAtStop, shouldNameAtStop } from "./stopFollowUps";
import { diarizeAtStop, nameSpeakersAtStop, type StoppedRecording } from "./stopSpeakerWork";

export interface FinishStreamedRequest {
  recording: StoppedRecording;
  isCloudMode: boolean;
  token: string | null;
}

export const segmentRows = (segments: readonly LiveSegment[]) =>
  segments.map(({ start_time, end_time, text, speaker }) => ({ start_time, end_time, text, speaker }));

const online = () => (typeof navigator === "undefined" ? true : navigator.onLine);

export async function finishStreamedRecording({ recording, isCloudMode, token }: FinishStreamedRequest): Promise<void> {
  const session = getRecordingSession();
  const signal = session.beginFinishing(typeof recording.id === "number" ? recording.id : null);
  useTranscriptionStore.getState().setIsProcessing(true);
  const fallback = useAppStore.getState().activeJob?.speaker_map ?? null;
  const id = typeof recording.id === "number" ? recording.id : null;
  const owner =
    id === null
      ? null
      : (session.owners.byRecordingId(id) ??
        (recording.file_path ? session.owners.bindFile(recording.file_path, id) : null));
  try {
    if (owner) await session.chunks.waitFor(owner, CHUNK_DRAIN_LIMIT_MS);
    const segments: LiveSegment[] = owner ? owner.segments : useTranscriptionStore.getState().segments;
    if (id !== null && segments.length > 0) {
      await callNative("update_recording_segments", { recordingId: id, segments: segmentRows(segments) });
    }
    if (signal.aborted) return;

    const work: Promise<unknown>[] = [];
    if (isCloudMode && useSettingsStore.getState().autoAnalyze && segments.length > 0 && token && id !== null) {
      work.push(autoAnalyzeAtStop(id, segments, token, signal));
    }
    const settings = useSettingsStore.getState();
    const inputs = {
      diarizeEnabled: useRemoteConfigStore.getState().diarizeEnabled,
      isCloudMode,
      cloudDiarizationMode: settings.cloudDiarizationMode,
      signedIn: useAuthStore.getState().isSignedIn,
      online: online(),
      token,
      recording,
      segments,
    };
    if (token && shouldDiarizeAtStop({ ...inputs, autoDiarize: settings.autoDiarize })) {
      work.push(diarizeAtStop(recording, segments, fallback, token, signal));
    } else if (token && shouldNameAtStop({ ...inputs, speakerMap: speakerMapFor(id, fallback) })) {
      work.push(
        nameSpeakersAtStop(recording, segments, fallback, token, false, signal).catch((error: unknown) => {
          if (!signal.aborted) console.error("Namngivning vid stopp misslyckades:", error);
        }),
      );
    }
    await Promise.allSettled(work);
  } catch (error) {
    console.error("Streaming post-stop finalize failed:", error);
  } finally {
    session.endFinishing(signal);
    if (!useAppStore.getState().isRecording) useTranscriptionStore.getState().setIsProcessing(false);
  }
}
