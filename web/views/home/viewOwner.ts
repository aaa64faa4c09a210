import type { FlowOwner } from "../../lib/flowOwner";
import { getRecordingSession } from "../../recording/recordingSession";
import { onScreenId } from "../../stores/shownRecording";

// The owner of a home-view action that waits (minutes, identification, a merge, a
// re-transcription, a job poll): its key is the recording on screen when it began (null for the
// live recording), and it holds the recording token (the generation of the latest recording
// start). After a wait the action writes the library to `key` only, and changes the stores and
// the view only while `current()` holds: the same recording on screen (or still none), and no
// recording started since.
export interface ViewOwner extends FlowOwner<number | null> {
  readonly generation: number;
}

const latestGeneration = (): number => getRecordingSession().owners.current()?.key ?? 0;

export function takeViewOwner(): ViewOwner {
  const key = onScreenId();
  const generation = latestGeneration();
  return { key, generation, current: () => onScreenId() === key && latestGeneration() === generation };
}
