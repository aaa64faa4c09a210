// Work that changes the layout when a field loses focus waits while a pointer is held down:
// leaving the field by a click on something else must not move that thing away from under
// the pointer before the click lands.
let pointerHeld = false;
let watching = false;

// Called when a field mounts, so that the press that takes its focus away is seen.
export function watchPointer(): void {
  if (watching || typeof document === "undefined") return;
  watching = true;
  document.addEventListener("pointerdown", () => (pointerHeld = true), true);
  const release = () => (pointerHeld = false);
  document.addEventListener("pointerup", release, true);
  document.addEventListener("pointercancel", release, true);
}

export function afterPointerRelease(run: () => void): void {
  watchPointer();
  if (!pointerHeld) {
    run();
    return;
  }
  // After the release's own click has been handled.
  const later = () => setTimeout(run, 0);
  document.addEventListener("pointerup", later, { once: true });
}
