import { useNativeEvent } from "../native/useNativeEvent";
import {
  handleHistoryUpdated,
  onRecordingDiscarded,
  onRecordingRemovedEvent,
  onRecordingSettled,
  onTranscriptionAfterSave,
} from "./handleHistoryUpdated";

// The after-stop listeners, for as long as the recording bar is mounted.
export function useAfterStopListeners(): void {
  useNativeEvent("history-updated", (r) => void handleHistoryUpdated(r));
  useNativeEvent("recording-discarded", onRecordingDiscarded);
  useNativeEvent("recording-settled", (r) => void onRecordingSettled(r));
  useNativeEvent("recording-removed", onRecordingRemovedEvent);
  useNativeEvent("transcription-after-save", onTranscriptionAfterSave);
}
