import { assignDiarizedSpeakers } from "../cloud/speakerMap";
import type { DiarizationTurn } from "../cloud/types";
import type { LiveSegment } from "../stores/types";
import type { RecordingOwner, RecordingOwners } from "./recordingOwners";

// Local transcript text belongs to the recording that runs; with none running it is dropped
// (the native side saves it with the recording all the same). Gives the owner written to.
export function addLocalSegment(owners: RecordingOwners, segment: LiveSegment): RecordingOwner | null {
  const owner = owners.running();
  if (!owner) return null;
  owner.segments = [...owner.segments, segment];
  return owner;
}

// Live turns relabel the list of the recording they were heard in: its owner by generation,
// which may have stopped meanwhile. Gives the owner when its list changed.
export function relabelOwner(
  owners: RecordingOwners,
  generation: number,
  turns: readonly DiarizationTurn[],
): RecordingOwner | null {
  const owner = owners.withGeneration(generation);
  if (!owner) return null;
  const relabelled = assignDiarizedSpeakers(owner.segments, turns);
  if (relabelled.every((s, i) => s === owner.segments[i])) return null;
  owner.segments = relabelled;
  return owner;
}
