// Timing of the session keep-alive: a refresh at once, every 30 minutes, and when the window
// gains focus unless the last refresh started less than a minute ago.
export const REFRESH_PERIOD_MS = 30 * 60_000;
export const FOCUS_REFRESH_GAP_MS = 60_000;

export interface KeepAlive {
  onFocus(focused: boolean): void;
  stop(): void;
}

export function startKeepAlive(refresh: () => void, now: () => number = Date.now): KeepAlive {
  let last = Number.NEGATIVE_INFINITY;
  const run = () => {
    last = now();
    refresh();
  };
  run();
  const timer = setInterval(run, REFRESH_PERIOD_MS);
  return {
    onFocus(focused) {
      if (focused && now() - last >= FOCUS_REFRESH_GAP_MS) run();
    },
    stop() {
      clearInterval(timer);
    },
  };
}
