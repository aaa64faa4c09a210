import { getRecordingSession } from "../../recording/recordingSession";
import { useAppStore } from "../../stores/useAppStore";

// The owner of a home-view action that waits (minutes, identification, a merge, a
// re-transcription, a job poll): the recording shown when it began, and the recording token
// (the generation of the latest recording start). After a wait the action writes the library
// to `recordingId` only, and changes the stores and the view only while `current()` holds.
export interface ViewOwner {
  // The shown recording's id, or null when none was shown (a live recording).
  readonly recordingId: number | null;
  readonly generation: number;
  // Still the same recording shown (or still none), and no recording started since.
  current(): boolean;
}

const latestGeneration = (): number => getRecordingSession().owners.current()?.generation ?? 0;
const shownId = (): number | null => useAppStore.getState().activeJob?.id ?? null;

export function takeViewOwner(): ViewOwner {
  const recordingId = shownId();
  const generation = latestGeneration();
  return {
    recordingId,
    generation,
    current: () => shownId() === recordingId && latestGeneration() === generation,
  };
}
