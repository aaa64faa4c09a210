// The home view's "Avbryt" while a stopped recording is being finished, wired to the page.
import { callNative } from "../native/commands";
import { useAppStore } from "../stores/useAppStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import { cancelGeneration } from "./cancelGeneration";
import { cancelProcessing as runCancel } from "./cancelProcessing";
import { getRecordingSession } from "./recordingSession";

export function cancelProcessing(clearMinutesRequest?: () => void): Promise<void> {
  const session = getRecordingSession();
  return runCancel({
    markerCancelled: () => session.marker.cancelled(),
    ...(clearMinutesRequest ? { clearMinutesRequest } : {}),
    resetUpload: () => {
      const app = useAppStore.getState();
      app.setUploadStatus("idle");
      app.setUploadedJobId(null);
    },
    cancelCloudStreaming: () => {
      // The finishing of a stopped recording ends with its chunks: its text is still written,
      // nothing follows it.
      session.cancelFinishing();
      session.cancelCloudStreaming();
    },
    setProcessing: (value) => useTranscriptionStore.getState().setIsProcessing(value),
    filter: cancelGeneration,
    cancelTranscription: () => callNative("cancel_transcription"),
    stopRecording: () => callNative("stop_recording"),
    log: (message, ...details) => console.warn(message, ...details),
  });
}
