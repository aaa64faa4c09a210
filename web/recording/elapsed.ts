// The recording bar's timer and level bars.

const twoDigits = (n: number) => String(n).padStart(2, "0");

// Hours, minutes and seconds, each at least two digits; hours are not capped.
export function formatElapsed(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  return `${twoDigits(hours)}:${twoDigits(minutes)}:${twoDigits(whole % 60)}`;
}

// Whole seconds since the start.
export function elapsedSeconds(startedAtMs: number, nowMs: number): number {
  return Math.max(0, Math.floor((nowMs - startedAtMs) / 1000));
}

export const TIMER_INTERVAL_MS = 500;
export const HEARTBEAT_INTERVAL_MS = 60_000;

// A level bar's filled height in percent; empty while nothing is recorded.
export function levelFill(level: number, isRecording: boolean): number {
  if (!isRecording || !Number.isFinite(level) || level <= 0) return 0;
  return Math.min(level * 500, 100);
}
