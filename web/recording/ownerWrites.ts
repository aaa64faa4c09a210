import { assignDiarizedSpeakers } from "../cloud/speakerMap";
import type { DiarizationTurn } from "../cloud/types";
import type { LiveSegment } from "../stores/types";
import type { Log } from "./clock";
import { LatestWrites } from "./latestWrites";
import { persistableSegments, type RecordingOwner, type RecordingOwners } from "./recordingOwners";
import { LOG } from "./recordingTexts";

// Local transcript text belongs to the latest recording whose start has answered: the one that
// runs, or the one that stopped and whose last speech the recogniser is still finishing (until
// the next start answers). Before any recording, or once it was deleted, it is dropped. Gives the
// owner written to.
export function addLocalSegment(owners: RecordingOwners, segment: LiveSegment): RecordingOwner | null {
  const owner = owners.speaking();
  if (!owner?.current()) return null;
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

export type SegmentRows = { start_time: number; end_time: number; text: string; speaker: string }[];

// Writes an owner's list into its own row (`update_recording_segments` replaces the row's
// segments), once it has a row and while it is current. One write per recording at a time: a
// change while one runs is written once after it, as the list then stands; a list already
// written is not written again (a change replaces the owner's list, never edits it).
export function ownerRowWriter(
  writeSegments: (recordingId: number, segments: SegmentRows) => Promise<unknown>,
  log: Log,
): (owner: RecordingOwner) => Promise<void> {
  const writes = new LatestWrites<RecordingOwner>();
  const written = new WeakMap<RecordingOwner, LiveSegment[]>();
  return (owner) =>
    writes.run(owner, async () => {
      const rows = persistableSegments(owner);
      if (!rows || written.get(owner) === owner.segments) return;
      written.set(owner, owner.segments);
      try {
        await writeSegments(rows.recordingId, rows.segments);
      } catch (error) {
        written.delete(owner);
        log(LOG.persistFailed, error);
      }
    });
}
