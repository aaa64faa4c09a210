// The end of a recording that was streamed to the cloud: its own list is written to its own row
// at once (later chunks add to it as they are answered), its last chunks are waited for, then
// minutes and speaker work run side by side. A new recording or another one shown changes
// nothing of that; only the view waits for its own. A row that no recording of this page made
// gets nothing of the live list.
import { assignDiarizedSpeakers } from "../cloud/speakerMap";
import type { DiarizationTurn } from "../cloud/types";
import { useRemoteConfigStore } from "../stores/remoteConfigStore";
import type { LiveSegment } from "../stores/types";
import { useAppStore } from "../stores/useAppStore";
import { useAuthStore } from "../stores/useAuthStore";
import { useSettingsStore } from "../stores/useSettingsStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import { autoAnalyzeAtStop } from "./autoAnalyzeAtStop";
import { CHUNK_DRAIN_LIMIT_MS } from "./chunkQueue";
import type { RecordingOwner } from "./recordingOwners";
import { getRecordingSession } from "./recordingSession";
import { speakerMapFor } from "../stores/shownRecording";
import { shouldDiarizeAtStop, shouldNameAtStop } from "./stopFollowUps";
import { diarizeAtStop, nameSpeakersAtStop, type StoppedRecording } from "./stopSpeakerWork";

export interface FinishStreamedRequest {
  recording: StoppedRecording;
  // The recording's owner, bound to the row by its session key; null for a row of no recording
  // of this page.
  owner: RecordingOwner | null;
  isCloudMode: boolean;
  token: string | null;
}

const online = () => (typeof navigator === "undefined" ? true : navigator.onLine);

export async function finishStreamedRecording({
  recording,
  owner,
  isCloudMode,
  token,
}: FinishStreamedRequest): Promise<void> {
  const session = getRecordingSession();
  const id = typeof recording.id === "number" ? recording.id : null;
  const signal = session.beginFinishing(id);
  useTranscriptionStore.getState().setIsProcessing(true);
  const fallback = useAppStore.getState().activeJob?.speaker_map ?? null;
  try {
    if (!owner || id === null) return;
    await session.persistStreamedSegments(owner);
    await session.chunks.waitFor(owner, CHUNK_DRAIN_LIMIT_MS);
    if (!owner.current() || signal.aborted) return;
    await session.persistStreamedSegments(owner);
    if (!owner.current() || signal.aborted) return;
    const segments: LiveSegment[] = owner.segments;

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
      const keepSeparation = async (turns: readonly DiarizationTurn[]) => {
        owner.separation = turns;
        owner.segments = assignDiarizedSpeakers(owner.segments, turns);
        session.showOwnerSegments(owner);
        await session.persistStreamedSegments(owner);
        return owner.segments;
      };
      work.push(diarizeAtStop(recording, keepSeparation, fallback, token, signal));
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
