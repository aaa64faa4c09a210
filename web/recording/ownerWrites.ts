import { assignDiarizedSpeakers } from "../cloud/speakerMap";
import type { DiarizationTurn } from "../cloud/types";
import type { LiveSegment } from "../stores/types";
import type { RecordingOwner, RecordingOwners } from "./recordingOwners";

// Local transcript text belongs to the latest recording: the one that runs, or the one that
// stopped and whose last speech the recogniser is still finishing (until the next start makes a
// new owner). Before any recording it is dropped. Gives the owner written to.
export function addLocalSegment(owners: RecordingOwners, segment: LiveSegment): RecordingOwner | null {
  const owner = owners.current();
  if (!owner) return null;
  owner.segments = [...owner.segments, segment];
  return owner;
}

// Live turns relabel the list of the recording they were heard in: its owner by its token,
// which may have stopped meanwhile. Gives the owner when its list changed.
export function relabelOwner(
  owners: RecordingOwners,
  key: number,
  turns: readonly DiarizationTurn[],
): RecordingOwner | null {
  const owner = owners.withKey(key);
  if (!owner) return null;
  const relabelled = assignDiarizedSpeakers(owner.segments, turns);
  if (relabelled.every((s, i) => s === owner.segments[i])) return null;
  owner.segments = relabelled;
  return owner;
}
