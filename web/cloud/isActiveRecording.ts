import { useAppStore } from "../stores/useAppStore";

// Whether a job's recording is the one the view shows: no id at all, the active job's id, or,
// with no active job, the session of the recording that just ended.
export function isActiveRecording(recordingId: number | null | undefined): boolean {
  if (recordingId === null || recordingId === undefined) return true;
  const { activeJob, currentSessionId } = useAppStore.getState();
  if (activeJob) return activeJob.id === recordingId;
  return currentSessionId !== null && Number.parseInt(currentSessionId, 10) === recordingId;
}
