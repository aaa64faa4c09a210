import type { FlowOwner } from "../lib/flowOwner";
import { isActiveRecording, isNothingShown } from "../stores/shownRecording";
import type { LiveSegment } from "../stores/types";
import { sessionFileStartMs, SESSION_MATCH_MS } from "./sessionFile";

// One recording's own state: the work taken under it writes only here and into its own row, so
// text of one meeting never lands in another, however late the answers come. Its key is the
// recording token (raised for every start); it is current until its recording is deleted or it
// is given up, and the work that waits on it checks that after each wait.
export interface RecordingOwner extends FlowOwner<number> {
  // When the recording was started (the marker's started_at), in milliseconds since the epoch.
  startedAt: number;
  // Known once the end event of the recording's audio file has arrived.
  recordingId: number | null;
  segments: LiveSegment[];
  running: boolean;
}

interface OwnerState extends RecordingOwner {
  released: boolean;
}

const KEPT_OWNERS = 8;

export class RecordingOwners {
  private latestKey = 0;
  private owners: OwnerState[] = [];

  // Makes the owner of a recording that starts now; it becomes the current one.
  begin(startedAt: number): RecordingOwner {
    for (const owner of this.owners) owner.running = false;
    this.latestKey += 1;
    const owner: OwnerState = {
      key: this.latestKey,
      startedAt,
      recordingId: null,
      segments: [],
      running: true,
      released: false,
      current: () => !owner.released,
    };
    this.owners.push(owner);
    for (const old of this.owners.splice(0, Math.max(0, this.owners.length - KEPT_OWNERS))) old.released = true;
    return owner;
  }

  // The latest owner (its key is the latest recording token).
  current(): RecordingOwner | null {
    return this.owners[this.owners.length - 1] ?? null;
  }

  // The owner of the recording that runs now, if one runs.
  running(): RecordingOwner | null {
    const owner = this.current();
    return owner?.running ? owner : null;
  }

  // Whether the recording taken under this token is the one that still runs.
  stillRunning(key: number): boolean {
    return this.running()?.key === key;
  }

  stop(owner: RecordingOwner): void {
    owner.running = false;
  }

  // Gives the recording id to the unbound owner whose start lies within 2,000 ms of the
  // file's name time (the nearest when several do); null when none does.
  bindFile(path: string, recordingId: number): RecordingOwner | null {
    const fileStart = sessionFileStartMs(path);
    if (fileStart === null) return null;
    let best: RecordingOwner | null = null;
    for (const owner of this.owners) {
      if (owner.released || owner.recordingId !== null) continue;
      const distance = Math.abs(owner.startedAt - fileStart);
      if (distance <= SESSION_MATCH_MS && (!best || distance < Math.abs(best.startedAt - fileStart))) best = owner;
    }
    if (best) best.recordingId = recordingId;
    return best;
  }

  withKey(key: number): RecordingOwner | null {
    return this.owners.find((owner) => !owner.released && owner.key === key) ?? null;
  }

  byRecordingId(recordingId: number): RecordingOwner | null {
    return this.owners.find((owner) => !owner.released && owner.recordingId === recordingId) ?? null;
  }

  // The recording was deleted: its owner stops being current, so its work writes nothing more.
  releaseRecording(recordingId: number): void {
    for (const owner of this.owners) if (owner.recordingId === recordingId) owner.released = true;
  }
}

// Whether the store's live list shows this owner's list: only for the latest recording, and
// only while the view is its own (before its row, the live view with nothing else shown; after
// it, no other recording opened and not closed with "Stäng").
export function ownerIsShown(owners: RecordingOwners, owner: RecordingOwner): boolean {
  if (owners.current() !== owner || !owner.current()) return false;
  return owner.recordingId === null ? isNothingShown() : isActiveRecording(owner.recordingId);
}

// The segments a recording's library row gets from its owner, or null when nothing is to be written.
export function persistableSegments(
  owner: RecordingOwner,
): { recordingId: number; segments: { start_time: number; end_time: number; text: string; speaker: string }[] } | null {
  if (!owner.current() || owner.recordingId === null || owner.segments.length === 0) return null;
  return {
    recordingId: owner.recordingId,
    segments: owner.segments.map(({ start_time, end_time, text, speaker }) => ({
      start_time,
      end_time,
      text,
      speaker,
    })),
  };
}
