// The live transcript of a local recording while the home view is mounted: the recogniser's
// text, its errors and its skipped segments.
import { toast } from "sonner";
import { markErrorThisSession } from "../analytics/feedbackSession";
import { useNativeEvent } from "../native/useNativeEvent";
import type { LiveSegment } from "../stores/types";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import { cancelGeneration } from "./cancelGeneration";
import { createErrorNotices, localChunkSegment, transcriptionErrorMessage } from "./localTranscript";
import { addLocalSegment } from "./ownerWrites";
import { TEXTS, TOAST_MS } from "./recordingTexts";
import { getRecordingSession } from "./recordingSession";

const errorNotices = createErrorNotices();

export function useLiveTranscription(): { segments: LiveSegment[]; isProcessing: boolean } {
  useNativeEvent("transcription-chunk", (payload) => {
    const segment = localChunkSegment(payload, Date.now(), cancelGeneration);
    if (!segment) return;
    const session = getRecordingSession();
    const owner = addLocalSegment(session.owners, segment);
    if (owner) session.showOwnerSegments(owner);
  });
  useNativeEvent("transcription-error", (payload) => {
    const message = transcriptionErrorMessage(payload);
    console.error("Transcription error:", message);
    const recording = getRecordingSession().owners.current()?.key ?? null;
    if (errorNotices.shouldTell(message, recording)) toast.error(message, { duration: TOAST_MS.transcriptionError });
    markErrorThisSession();
    useTranscriptionStore.getState().setIsProcessing(false);
  });
  useNativeEvent("transcription-segment-skipped", () => {
    toast.warning(TEXTS.segmentSkipped, { duration: TOAST_MS.segmentSkipped });
  });
  const segments = useTranscriptionStore((s) => s.segments);
  const isProcessing = useTranscriptionStore((s) => s.isProcessing);
  return { segments, isProcessing };
}
