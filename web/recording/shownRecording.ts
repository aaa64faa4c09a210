// The recording the home view shows, as the after-stop work sees it: a late answer changes the
// view only while its own recording is shown at the moment it writes.
import { useAppStore } from "../stores/useAppStore";

export function isShownRecording(id: number | null | undefined): boolean {
  if (typeof id !== "number") return false;
  const { isRecording, activeJob } = useAppStore.getState();
  return !isRecording && activeJob?.id === id;
}

// The recording's current speaker map text: the shown recording's, else the fallback.
export function speakerMapFor(id: number | null | undefined, fallback: string | null): string | null {
  return isShownRecording(id) ? (useAppStore.getState().activeJob?.speaker_map ?? null) : fallback;
}

// Gives the shown recording a field's new value, keeping where it was opened from.
export function updateShownRecording(id: number, change: { speaker_map?: string; analysis_json?: string }): void {
  if (!isShownRecording(id)) return;
  const { activeJob, activeJobFromHistory, setActiveJob } = useAppStore.getState();
  if (activeJob) setActiveJob({ ...activeJob, ...change }, activeJobFromHistory);
}
