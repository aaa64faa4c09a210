// When the live socket is opened again after it closed, and when separation gives up.

export const RECONNECT_FIRST_MS = 600;
export const RECONNECT_MAX_MS = 30_000;
// A socket that stayed open this long brings the wait back to the first one.
export const STABLE_OPEN_MS = 60_000;
// A socket that closed without opening, or this soon after, counts as a failed re-mint.
export const SHORT_OPEN_MS = 5_000;
export const MAX_FAILURES = 20;
export const MAX_SOCKETS = 50;

export class ReconnectPolicy {
  failures = 0;
  sockets = 0;
  private wait = RECONNECT_FIRST_MS;
  private openedAt: number | null = null;

  socketCreated(): void {
    this.sockets += 1;
    this.openedAt = null;
  }

  socketOpened(now: number): void {
    this.openedAt = now;
  }

  socketClosed(now: number): void {
    const lasted = this.openedAt === null ? null : now - this.openedAt;
    this.openedAt = null;
    if (lasted === null || lasted <= SHORT_OPEN_MS) this.failures += 1;
    else this.failures = 0;
    if (lasted !== null && lasted >= STABLE_OPEN_MS) this.wait = RECONNECT_FIRST_MS;
  }

  mintFailed(): void {
    this.failures += 1;
  }

  // The wait before the next re-mint; each one doubles the next, up to the longest.
  nextDelay(): number {
    const delay = this.wait;
    this.wait = Math.min(this.wait * 2, RECONNECT_MAX_MS);
    return delay;
  }

  // Separation stops for the recording: too many failures in a row, or too many sockets.
  get exhausted(): boolean {
    return this.failures >= MAX_FAILURES || this.sockets >= MAX_SOCKETS;
  }
}
