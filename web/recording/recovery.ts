import type { Capture, Log } from "./clock";
import { type Marker, recoveryMarkerArgument } from "./recordingMarker";
import { recoveredEventProperties, recoveryMessage, type RecoveryReport } from "./recoveryMessage";
import { LOG, TOAST_MS } from "./recordingTexts";

export interface RecoverySurroundings {
  // The marker as it stood when the page loaded.
  leftoverMarker: Marker | null;
  recover: (marker: { started_at: number; stopped_at: number | null } | null) => Promise<RecoveryReport>;
  inform: (text: string, durationMs: number) => void;
  // Emits "recordings-recovered".
  announce: () => void;
  capture: Capture;
  log: Log;
}

// The start-up recovery of recordings that never finished.
export async function recoverRecordings(s: RecoverySurroundings): Promise<void> {
  let report: RecoveryReport;
  try {
    report = await s.recover(recoveryMarkerArgument(s.leftoverMarker));
  } catch (error) {
    s.log(LOG.recoveryFailed, error);
    return;
  }
  const message = report ? recoveryMessage(report) : null;
  if (!message) return;
  s.inform(message, TOAST_MS.recovery);
  s.announce();
  s.capture("recording_recovered", recoveredEventProperties(report));
}
