import type { CancelGeneration } from "./cancelGeneration";
import type { Log } from "./clock";
import { LOG } from "./recordingTexts";

export interface CancelSteps {
  markerCancelled: () => void;
  // The home view's flag of a running minutes request; the view owns it.
  clearMinutesRequest?: () => void;
  // uploadStatus "idle" and no uploaded job.
  resetUpload: () => void;
  cancelCloudStreaming: () => void;
  setProcessing: (value: boolean) => void;
  filter: CancelGeneration;
  // Resolves with the new transcription generation.
  cancelTranscription: () => Promise<unknown>;
  stopRecording: () => Promise<unknown>;
  log: Log;
}

// The home view's "Avbryt" while a stopped recording is being finished.
export async function cancelProcessing(s: CancelSteps): Promise<void> {
  s.markerCancelled();
  s.clearMinutesRequest?.();
  s.resetUpload();
  s.cancelCloudStreaming();
  s.setProcessing(false);
  s.filter.beginCancel();
  let generation: number | undefined;
  try {
    const answer = await s.cancelTranscription();
    if (typeof answer === "number") generation = answer;
  } catch (error) {
    s.log(LOG.killTranscriptionFailed, error);
  } finally {
    s.filter.finishCancel(generation);
  }
  try {
    await s.stopRecording();
  } catch (error) {
    s.log(LOG.stopBackendFailed, error);
  }
}
