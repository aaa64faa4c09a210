// Whether the page runs on a Mac, where the window keeps its system buttons.
export function isMacintosh(): boolean {
  return typeof navigator !== "undefined" && /Mac/i.test(navigator.userAgent);
}
