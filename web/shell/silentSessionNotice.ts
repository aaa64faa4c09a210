// The native side says at the stop that a silent session "is saved but cannot be transcribed";
// a silent recording under three seconds is discarded instead, and its own notice says so. Both
// at once would contradict each other: the silent-session notice waits for the session's outcome
// and shows only when the recording was kept.
export const SILENT_SESSION_PREFIX = "Inspelningen innehåller inget ljud.";
// The outcome follows the stop within a few seconds; without one the notice shows anyway.
export const SILENT_NOTICE_HOLD_MS = 10_000;

export interface SilentSessionNoticeDeps {
  show(text: string): void;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
}

export function createSilentSessionNotice(deps: SilentSessionNoticeDeps) {
  let held: { text: string; timer: unknown } | null = null;

  const drop = () => {
    if (held) deps.clearTimer(held.timer);
    const text = held?.text ?? null;
    held = null;
    return text;
  };
  const flush = () => {
    const text = drop();
    if (text !== null) deps.show(text);
  };

  return {
    // An "audio-error" text: answers false when it is not the silent-session one (shown as usual).
    hold(text: string): boolean {
      if (!text.startsWith(SILENT_SESSION_PREFIX)) return false;
      flush();
      held = { text, timer: deps.setTimer(flush, SILENT_NOTICE_HOLD_MS) };
      return true;
    },
    // The recording was kept ("history-updated", "recording-processing", "recording-settled").
    kept: flush,
    // The recording was discarded: its own notice is the true one.
    discarded: () => void drop(),
  };
}
