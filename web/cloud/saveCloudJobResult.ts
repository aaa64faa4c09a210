// The one writer of a finished job's result: its text, speaker segments, minutes and the
// invalidated numbered names go to the recording's own library row, and into the view only while
// the flow's owner of the view still holds at the moment of each change. Every flow that ends with
// a finished job (following, re-transcription, the automatic upload, a resumed job) stores it here.
import { toast } from "sonner";
import { captureEvent } from "../analytics/telemetry";
import type { FlowOwner } from "../lib/flowOwner";
import { callNative } from "../native/commands";
import { onScreenId, patchShownRecording } from "../stores/shownRecording";
import type { Recording } from "../stores/types";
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
  // The job the row keeps in the cloud: once every write of the result went through, the row is
  // "synced" with it, so no opening follows the job again. A failed write leaves the row as it
  // was ("uploaded"), and the next opening fetches the result anew.
  syncedJobId?: string;
}

// `view` is the flow's owner of the view, taken before its first wait; null when the view shows
// another recording, so only the library changes. A job without a recording (null id) changes
// the view only. Answers the number of words of the text.
export async function saveCloudJobResult(
  job: Job,
  recordingId: number | null,
  view: FlowOwner<unknown> | null,
  options: SaveCloudJobOptions = {},
): Promise<number> {
  const viewIsMine = () => view !== null && view.current();
  const app = () => useAppStore.getState();
  let stored = true;
  const write = async (what: string, call: () => Promise<unknown>) => {
    try {
      await call();
    } catch (error) {
      stored = false;
      console.error(`Kunde inte spara molnjobbets ${what}:`, error);
    }
  };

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
  if (text !== "" && viewIsMine() && useTranscriptionStore.getState().segments.length === 0 && segments === null) {
    useTranscriptionStore
      .getState()
      .setSegments([{ id: -1, start_time: 0, end_time: 0, text, speaker: "MOLN", timestamp: Date.now() }]);
  }
  if (recordingId === null) return wordCount(text);

  if (text !== "") {
    await write("transkript", () => callNative("save_cloud_transcript_to_db", { id: recordingId, transcript: text }));
  }
  if (analysis && analysisJson) {
    await write("analys", () =>
      callNative("save_analysis_to_db", {
        id: recordingId,
        analysis: analysisJson,
        template: analysis.template_used ?? "general",
      }),
    );
  }
  await write("talarsegment", () =>
    callNative("save_cloud_segments_to_db", { id: recordingId, cloudSegments: segments ?? "" }),
  );

  // The shown copy's names only while the view is still this one's and shows this recording;
  // else the stored row's, so another meeting's names never reach this row.
  const onScreen = () => viewIsMine() && onScreenId() === recordingId;
  let speakerMap = onScreen() ? (app().activeJob?.speaker_map ?? null) : await storedSpeakerMap(recordingId);
  if (hasNumberedSpeakers(segments)) {
    const renewed = await invalidateNumberedSpeakerNames(recordingId, speakerMap);
    if (renewed !== null) speakerMap = renewed;
  }

  const { syncedJobId } = options;
  if (syncedJobId !== undefined && stored) {
    await write("status", () =>
      callNative("update_recording_status", { id: recordingId, status: "synced", cloudJobId: syncedJobId }),
    );
  }

  if (onScreen()) {
    const change: Partial<Recording> = {
      cloud_transcript: text || null,
      cloud_segments: segments,
      speaker_map: speakerMap,
    };
    if (analysisJson) change.analysis_json = analysisJson;
    if (syncedJobId !== undefined && stored) change.sync_status = "synced";
    patchShownRecording(recordingId, change);
  }
  return wordCount(text);
}
