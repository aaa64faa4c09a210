// The speaker separation of a meeting's system-audio channel: the mono WAV is read into the page
// (never over the upload limit) and posted to "/diarize".
import { captureEvent } from "../analytics/telemetry";
import { callNative } from "../native/commands";
import { postDiarize } from "./api";
import type { DiarizationTurn } from "./types";
import { MAX_UPLOAD_BYTES, refusedSizeFromReadError, tooLargeMessage } from "./uploadLimits";
import { pageUploadReporter, reportUploadOutcome, uploadOutcomeFromStatus, type Capture } from "./uploadOutcome";

const LABEL = "desktop_diarize_stop";
const capture: Capture = (event, properties) => captureEvent(event, properties);

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export async function diarizeMeeting(path: string, token: string, signal?: AbortSignal): Promise<DiarizationTurn[]> {
  let bytes: Uint8Array;
  try {
    bytes = await callNative("read_audio_file", { path, maxBytes: MAX_UPLOAD_BYTES });
  } catch (error) {
    const refused = refusedSizeFromReadError(error);
    if (refused === null) throw new Error(`Kunde inte läsa mono-WAV: ${errorText(error)}`, { cause: error });
    reportUploadOutcome(capture, {
      path: LABEL,
      sizeBytes: refused,
      format: "wav",
      channels: null,
      durationSecs: null,
      opusBitrate: null,
      policySource: null,
    })("blocked_size");
    throw new Error(tooLargeMessage(Math.max(refused, MAX_UPLOAD_BYTES + 1)) ?? "", { cause: error });
  }
  const report = pageUploadReporter(capture, LABEL, bytes);
  const tooLarge = tooLargeMessage(bytes.length);
  if (tooLarge) {
    report("blocked_size");
    throw new Error(tooLarge);
  }
  let status: number | null = null;
  try {
    const turns = await postDiarize(bytes, token, (s) => (status = s), signal);
    report("ok", status);
    return turns;
  } catch (error) {
    if (status === null) report("failed_network");
    else report(uploadOutcomeFromStatus(status), status);
    throw error;
  }
}
