// What a finished job leaves behind: its text, speaker segments and minutes in the recording's
// library row, and in the view when that recording is shown at the moment of each write.
import { toast } from "sonner";
import { captureEvent } from "../analytics/telemetry";
import { callNative } from "../native/commands";
import { onScreenId, patchShownRecording } from "../stores/shownRecording";
import { useAppStore } from "../stores/useAppStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import {
  analysisFailedText,
  analysisRecordJson,
  jobAnalysis,
  jobAnalysisFailed,
  jobSpeakerSegments,
  jobText,
  wordCount,
} from "./jobResult";
import { hasNumberedSpeakers, invalidateNumberedSpeakerNames } from "./speakerMap";
import { storedSpeakerMap } from "./storedSpeakerMap";
import type { Job } from "./types";

export interface SaveCloudJobOptions {
  // The library only: the view shows another recording.
  dbOnly?: boolean;
}

export async function saveCloudJobResult(
  job: Job,
  recordingId: number | null,
  options: SaveCloudJobOptions = {},
): Promise<number> {
  const dbOnly = options.dbOnly === true && recordingId !== null;
  // Whether this recording was the view's when the result came in; checked again after each write.
  // (without an id, the view is whatever it shows.)
  const viewIsMine = () => !dbOnly && (recordingId === null || onScreenId() === recordingId);
  const app = () => useAppStore.getState();

  const analysis = jobAnalysis(job);
  const analysisJson = analysis ? analysisRecordJson(analysis) : null;
  if (analysis && viewIsMine()) app().setAnalysisData(analysis);
  if (!analysis && jobAnalysisFailed(job)) {
    captureEvent("analysis_failed", { error: "analysis_failed_server", source: "cloud_job" });
    toast.error(analysisFailedText);
  }
  if (viewIsMine()) app().setProcessingStatus("COMPLETED");

  const text = jobText(job);
  const segments = jobSpeakerSegments(job);
  const words = wordCount(text);
  if (text !== "") {
    if (viewIsMine() && useTranscriptionStore.getState().segments.length === 0 && segments === null) {
      useTranscriptionStore
        .getState()
        .setSegments([{ id: -1, start_time: 0, end_time: 0, text, speaker: "MOLN", timestamp: Date.now() }]);
    }
    if (recordingId !== null) {
      try {
        await callNative("save_cloud_transcript_to_db", { id: recordingId, transcript: text });
      } catch (error) {
        console.error("Kunde inte spara molntranskriptet:", error);
      }
    }
  }

  if (recordingId !== null) {
    try {
      if (analysis && analysisJson) {
        await callNative("save_analysis_to_db", {
          id: recordingId,
          analysis: analysisJson,
          template: analysis.template_used ?? "general",
        });
      }
      await callNative("save_cloud_segments_to_db", { id: recordingId, cloudSegments: segments ?? "" });
    } catch (error) {
      console.error("Kunde inte spara molnjobbets resultat:", error);
    }
  }

  // The shown recording's names only while it is this one; after a switch, the stored row's.
  let speakerMap =
    recordingId !== null && !viewIsMine()
      ? await storedSpeakerMap(recordingId)
      : (app().activeJob?.speaker_map ?? null);
  if (recordingId !== null && hasNumberedSpeakers(segments)) {
    const renewed = await invalidateNumberedSpeakerNames(recordingId, speakerMap);
    if (renewed !== null) speakerMap = renewed;
  }

  const shown = onScreenId();
  if (viewIsMine() && shown !== null) {
    patchShownRecording(shown, {
      ...(analysisJson ? { analysis_json: analysisJson } : {}),
      cloud_transcript: text || null,
      cloud_segments: segments,
      speaker_map: speakerMap,
    });
  }
  return words;
}
