// A recording the native side could not go on with, as the page tells it: a session file that
// could no longer be written (a full disk) ends the recording as the stop button would, and a
// save that failed after the stop ends "Bearbetar…" at once. The notice says what became of the
// meeting; the reason comes from the native side in Swedish.
import type { RecordingFailed } from "../native/records";

export const FAILED_TEXTS = {
  writingStopped: "Inspelningen stoppades. Det som hann spelas in sparas och visas i Inspelningar.",
  savingKept: "Ljudet finns kvar på datorn och sparas som en återställd inspelning nästa gång du öppnar Vokt.",
} as const;

export interface RecordingFailedDeps {
  isRecording(): boolean;
  // The session key of the recording running now, when the page knows it.
  runningSessionKey(): string | null;
  // The record button's stop (a press while another start or stop is awaited is ignored).
  stop(): Promise<void>;
  // The stopped recording is no longer being finished.
  endProcessing(): void;
  notify(title: string, description: string): void;
}

export async function handleRecordingFailed(event: RecordingFailed, deps: RecordingFailedDeps): Promise<void> {
  if (event.stage === "writing") {
    const running = deps.runningSessionKey();
    // A failure of an earlier session (its late event) leaves the one running now alone.
    if (!deps.isRecording() || (running !== null && running !== event.session_key)) return;
    deps.notify(event.reason, FAILED_TEXTS.writingStopped);
    await deps.stop();
    return;
  }
  // A recording started since then keeps its own state.
  if (!deps.isRecording()) deps.endProcessing();
  deps.notify(event.reason, FAILED_TEXTS.savingKept);
}
