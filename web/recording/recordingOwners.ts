import type { LiveSegment } from "../stores/types";
import { sessionFileStartMs, SESSION_MATCH_MS } from "./sessionFile";

// One recording's own state: the work taken under it writes only here, so text of one meeting
// never lands in another, however late the answers come.
export interface RecordingOwner {
  // Raised for every recording; work compares it to know whether its recording still runs.
  readonly generation: number;
  // When the recording was started (the marker's started_at), in milliseconds since the epoch.
  startedAt: number;
  // Known once the end event of the recording's audio file has arrived.
  recordingId: number | null;
  segments: LiveSegment[];
  running: boolean;
}

const KEPT_OWNERS = 8;

export class RecordingOwners {
  private generation = 0;
  private owners: RecordingOwner[] = [];

  // Makes the owner of a recording that starts now; it becomes the current one.
  begin(startedAt: number): RecordingOwner {
    for (const owner of this.owners) owner.running = false;
    this.generation += 1;
    const owner: RecordingOwner = {
      generation: this.generation,
      startedAt,
      recordingId: null,
      segments: [],
      running: true,
    };
    this.owners.push(owner);
    if (this.owners.length > KEPT_OWNERS) this.owners.splice(0, this.owners.length - KEPT_OWNERS);
    return owner;
  }

  current(): RecordingOwner | null {
    return this.owners[this.owners.length - 1] ?? null;
  }

  // The owner of the recording that runs now, if one runs.
  running(): RecordingOwner | null {
    const owner = this.current();
    return owner?.running ? owner : null;
  }

  // Whether the recording taken under this generation is the one that still runs.
  stillRunning(generation: number): boolean {
    return this.running()?.generation === generation;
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
      if (owner.recordingId !== null) continue;
      const distance = Math.abs(owner.startedAt - fileStart);
      if (distance <= SESSION_MATCH_MS && (!best || distance < Math.abs(best.startedAt - fileStart))) best = owner;
    }
    if (best) best.recordingId = recordingId;
    return best;
  }

  withGeneration(generation: number): RecordingOwner | null {
    return this.owners.find((owner) => owner.generation === generation) ?? null;
  }

  byRecordingId(recordingId: number): RecordingOwner | null {
    return this.owners.find((owner) => owner.recordingId === recordingId) ?? null;
  }

  release(owner: RecordingOwner): void {
    this.owners = this.owners.filter((o) => o !== owner);
  }
}

// Whether the store's live list shows this owner's list: only for the current recording, and
// only while no other recording is shown.
export function ownerIsShown(owners: RecordingOwners, owner: RecordingOwner, shownRecordingId: number | null): boolean {
  if (owners.current() !== owner) return false;
  return shownRecordingId === null || shownRecordingId === owner.recordingId;
}

// The segments a recording's library row gets from its owner, or null when nothing is to be written.
export function persistableSegments(
  owner: RecordingOwner,
): { recordingId: number; segments: { start_time: number; end_time: number; text: string; speaker: string }[] } | null {
  if (owner.recordingId === null || owner.segments.length === 0) return null;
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
