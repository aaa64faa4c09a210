import type { DiarizationTurn } from "../cloud/types";
import type { FlowOwner } from "../lib/flowOwner";
import { isActiveRecording, isNothingShown } from "../stores/shownRecording";
import type { LiveSegment } from "../stores/types";

// One recording's own state: the work taken under it writes only here and into its own row, so
// text of one meeting never lands in another, however late the answers come. Its key is the
// recording token (raised for every start); it is current until its recording is deleted or it
// is given up, and the work that waits on it checks that after each wait.
export interface RecordingOwner extends FlowOwner<number> {
  // When the recording was started (the marker's started_at), in milliseconds since the epoch.
  startedAt: number;
  // Its text comes from the cloud chunks (the page writes it into the row), not from the local
  // recogniser (the native side saves that itself).
  readonly streamed: boolean;
  // What `start_recording` answered: the native side puts the same key on the saved row's events.
  sessionKey: string | null;
  // The recording's row, once an event carrying its session key has named it.
  recordingId: number | null;
  segments: LiveSegment[];
  // The meeting channel's separation after the stop, once it has answered: a chunk answered
  // later takes its speakers from it, so a late text never undoes the separation.
  separation: readonly DiarizationTurn[] | null;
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
  begin(startedAt: number, streamed = false): RecordingOwner {
    for (const owner of this.owners) owner.running = false;
    this.latestKey += 1;
    const owner: OwnerState = {
      key: this.latestKey,
      startedAt,
      streamed,
      sessionKey: null,
      recordingId: null,
      segments: [],
      separation: null,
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

  // The start answered with the recording's session key.
  started(owner: RecordingOwner, sessionKey: string): void {
    owner.sessionKey = sessionKey;
  }

  // Where text the native side sends without a key (a chunk, a local segment) belongs: the
  // latest recording whose start has answered. Until the next start answers, the native side is
  // still sending the last speech of the recording before.
  speaking(): RecordingOwner | null {
    return this.owners.findLast((owner) => owner.sessionKey !== null) ?? null;
  }

  // An event of a saved row: the owner whose session key it carries takes the row's id. Null for
  // a row of no recording of this page (no key, or a key no owner holds).
  bindRow(sessionKey: string | null | undefined, recordingId: number): RecordingOwner | null {
    if (typeof sessionKey !== "string" || sessionKey === "") return null;
    const owner = this.owners.find((o) => !o.released && o.sessionKey === sessionKey) ?? null;
    if (owner) owner.recordingId = recordingId;
    return owner;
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

// The segments a streamed recording's row gets from its owner, or null when nothing is to be
// written (no row yet, no text, a deleted recording, or a local recording).
export function persistableSegments(
  owner: RecordingOwner,
): { recordingId: number; segments: { start_time: number; end_time: number; text: string; speaker: string }[] } | null {
  if (!owner.streamed || !owner.current() || owner.recordingId === null || owner.segments.length === 0) return null;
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
