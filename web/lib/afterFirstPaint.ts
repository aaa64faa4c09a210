// Runs `work` once, after the page has painted its first frame and the main thread is idle, for
// start-up work that must not compete with the first screen. A page that is not painted (a
// hidden window has no frames) runs it after `limitMs` all the same.
export function afterFirstPaint(work: () => void, limitMs = 3_000): void {
  let done = false;
  const once = (): void => {
    if (done) return;
    done = true;
    work();
  };
  const fallback = setTimeout(once, limitMs);
  const whenIdle = (): void => {
    clearTimeout(fallback);
    if (typeof requestIdleCallback === "function") requestIdleCallback(once, { timeout: limitMs });
    else setTimeout(once, 0);
  };
  // The second frame's callback comes after the first frame has been painted.
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => requestAnimationFrame(whenIdle));
}
