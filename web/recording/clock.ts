// The time and timers the recording units run on; hooks pass the real ones, tests a fake clock.

export type TimerHandle = unknown;

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
}

// A number in [0, 1), as Math.random gives.
export type Random = () => number;

// Sends one analytics event.
export type Capture = (event: string, properties?: Record<string, unknown>) => void;

// Writes one line to the log.
export type Log = (message: string, ...details: unknown[]) => void;

export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof globalThis.setTimeout>),
};

// Waits ms on the clock.
export function delay(clock: Clock, ms: number): Promise<void> {
  return new Promise((resolve) => {
    clock.setTimeout(resolve, ms);
  });
}

// Waits ms in steps of at most 100 ms, ending early once the work has become stale.
export async function sleepUnlessStale(clock: Clock, ms: number, isStale: () => boolean): Promise<void> {
  const until = clock.now() + ms;
  while (!isStale()) {
    const left = until - clock.now();
    if (left <= 0) return;
    await delay(clock, Math.min(100, left));
  }
}
