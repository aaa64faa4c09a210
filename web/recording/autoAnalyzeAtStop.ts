// Minutes of a streamed recording, made as soon as its text is written.
import { reportError, telemetryEvents } from "../analytics/telemetry";
import { reanalyzeTranscript } from "../cloud/api";
import { analysisFailedText, analysisRecordJson } from "../cloud/jobResult";
import { callNative } from "../native/commands";
import type { AnalysisRecord, LiveSegment } from "../stores/types";
import { useAppStore } from "../stores/useAppStore";
import { errorSlug } from "../cloud/errors";
import { isShownRecording, patchShownRecording } from "../stores/shownRecording";

export async function autoAnalyzeAtStop(
  id: number,
  segments: readonly LiveSegment[],
  token: string,
  signal?: AbortSignal,
): Promise<void> {
  try {
    telemetryEvents.analysisRequested("auto_stop");
    const text = segments.map((segment) => segment.text).join(" ");
    const answer = await reanalyzeTranscript(text, "general", token, { signal });
    if (signal?.aborted) return;
    const record: AnalysisRecord = {
      summary: answer.summary ?? "",
      decisions: answer.key_decisions ?? [],
      actions: answer.action_items ?? [],
      template_used: answer.template_used ?? "general",
    };
    const json = analysisRecordJson(record);
    await callNative("save_analysis_to_db", { id, analysis: json, template: "general" });
    if (isShownRecording(id)) {
      useAppStore.getState().setAnalysisData(record);
      patchShownRecording(id, { analysis_json: json });
    }
    telemetryEvents.analysisCompleted("auto_stop");
  } catch (error) {
    if (signal?.aborted) return;
    console.error("Auto-analys vid stopp misslyckades:", error);
    telemetryEvents.analysisFailed(error, "auto_stop");
    reportError(errorSlug(error), analysisFailedText);
  }
}
