// A session that runs out while the program is open ends at its expiry time, not at the next
// request: the store is asked for the token then, which signs out an expired session.
const LONGEST_TIMER_MS = 2 ** 31 - 1;

export interface ExpiryDeps {
  expiresAt(): number | null; // Unix seconds
  checkToken(): void;
  now?: () => number; // milliseconds
}

// Follows the expiry until stopped; a later `expiresAt` (a refresh) is read when the timer runs.
export function watchSessionExpiry(deps: ExpiryDeps): () => void {
  const now = deps.now ?? Date.now;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const arm = () => {
    if (stopped) return;
    const expiresAt = deps.expiresAt();
    if (expiresAt === null) return;
    const wait = expiresAt * 1000 - now();
    if (wait < 0) {
      deps.checkToken();
      return;
    }
    // Past the expiry by a millisecond, so that the check sees it passed.
    timer = setTimeout(arm, Math.min(wait + 1, LONGEST_TIMER_MS));
  };
  arm();
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
  };
}
