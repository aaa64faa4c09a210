import { toast } from "sonner";
import { useNativeEvent } from "../native/useNativeEvent";
import { useAppStore } from "../stores/useAppStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import {
  handleHistoryUpdated,
  onRecordingDiscarded,
  onRecordingProcessing,
  onRecordingRemovedEvent,
  onRecordingSettled,
  onTranscriptionAfterSave,
} from "./handleHistoryUpdated";
import { handleRecordingFailed } from "./recordingFailed";
import { getRecordingSession } from "./recordingSession";
import { TOAST_MS } from "./recordingTexts";

// The after-stop listeners, for as long as the recording bar is mounted.
export function useAfterStopListeners(): void {
  useNativeEvent("history-updated", (r) => void handleHistoryUpdated(r));
  useNativeEvent("recording-discarded", onRecordingDiscarded);
  useNativeEvent("recording-settled", (r) => void onRecordingSettled(r));
  useNativeEvent("recording-processing", onRecordingProcessing);
  useNativeEvent("recording-removed", onRecordingRemovedEvent);
  useNativeEvent("transcription-after-save", onTranscriptionAfterSave);
  useNativeEvent(
    "recording-failed",
    (event) =>
      void handleRecordingFailed(event, {
        isRecording: () => useAppStore.getState().isRecording,
        runningSessionKey: () => getRecordingSession().runningSessionKey,
        stop: () => getRecordingSession().toggle.toggle(),
        endProcessing: () => useTranscriptionStore.getState().setIsProcessing(false),
        notify: (title, description) => void toast.error(title, { description, duration: TOAST_MS.recordingFailed }),
      }),
  );
}
