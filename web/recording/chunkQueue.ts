import type { Clock, Log } from "./clock";
import type { CloudChunk } from "./chunkSegments";
import { LOG } from "./recordingTexts";
import type { RecordingOwner } from "./recordingOwners";

export const MAX_CHUNKS_IN_FLIGHT = 3;
export const CHUNK_DRAIN_LIMIT_MS = 60_000;

export interface ChunkQueueOptions {
  // The work on one chunk; isStale turns true once the chunk's work must be dropped.
  handle: (chunk: CloudChunk, owner: RecordingOwner, isStale: () => boolean) => Promise<void>;
  // The last chunk of an owner that had chunks taken has ended.
  onOwnerIdle: (owner: RecordingOwner) => void;
  log: Log;
  clock: Clock;
}

interface Queued {
  chunk: CloudChunk;
  owner: RecordingOwner;
}

interface Waiter {
  owner: RecordingOwner;
  resolve: () => void;
  timer: unknown;
}

// The cloud chunks waiting and in flight, each bound to the recording it was taken under. A
// new start leaves the previous recording's chunks going; a cancel or the end of the page makes
// every chunk's work stale, and the delete of its recording (its owner released) that chunk's.
export class ChunkQueue {
  private queue: Queued[] = [];
  private inFlight = new Map<RecordingOwner, number>();
  private finishPending = new Set<RecordingOwner>();
  private waiters: Waiter[] = [];
  private epoch = 0;
  private cancelled = false;
  private disposed = false;
  private failureShown = false;

  constructor(private readonly o: ChunkQueueOptions) {}

  get inFlightCount(): number {
    let n = 0;
    for (const count of this.inFlight.values()) n += count;
    return n;
  }

  get isCancelled(): boolean {
    return this.cancelled;
  }

  // Takes a chunk for the owner; false when chunks are ignored (after a cancel, or at the end).
  add(chunk: CloudChunk, owner: RecordingOwner): boolean {
    if (this.cancelled || this.disposed || !owner.current()) return false;
    this.queue.push({ chunk, owner });
    this.finishPending.add(owner);
    this.pump();
    return true;
  }

  // At a recording start: chunks are taken again and the failure notice is re-armed.
  reset(): void {
    this.cancelled = false;
    this.failureShown = false;
  }

  // Drops the waiting chunks; the work in flight becomes stale.
  cancel(): void {
    this.cancelled = true;
    this.epoch += 1;
    this.queue = [];
    this.finishPending.clear();
    this.settleWaiters();
  }

  // The end of the page: nothing runs on.
  dispose(): void {
    this.disposed = true;
    this.epoch += 1;
    this.queue = [];
    this.finishPending.clear();
    this.failureShown = false;
    for (const waiter of this.waiters.splice(0)) {
      this.o.clock.clearTimeout(waiter.timer);
      waiter.resolve();
    }
  }

  // A chunk is queued or in flight (for the owner, when one is given).
  isBusy(owner?: RecordingOwner): boolean {
    if (!owner) return this.queue.length > 0 || this.inFlightCount > 0;
    return (this.inFlight.get(owner) ?? 0) > 0 || this.queue.some((q) => q.owner === owner);
  }

  // Resolves when none of the owner's chunks is queued or in flight, or after limitMs.
  waitFor(owner: RecordingOwner, limitMs = CHUNK_DRAIN_LIMIT_MS): Promise<void> {
    if (!this.isBusy(owner) || this.disposed) return Promise.resolve();
    return new Promise((resolve) => {
      const waiter: Waiter = { owner, resolve, timer: undefined };
      waiter.timer = this.o.clock.setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        resolve();
      }, limitMs);
      this.waiters.push(waiter);
    });
  }

  // The failure notice is shown once for a run of failures: true when this failure shows it.
  noteFailure(): boolean {
    if (this.failureShown) return false;
    this.failureShown = true;
    return true;
  }

  noteSuccess(): void {
    this.failureShown = false;
  }

  private pump(): void {
    while (!this.disposed && !this.cancelled && this.inFlightCount < MAX_CHUNKS_IN_FLIGHT && this.queue.length > 0) {
      const { chunk, owner } = this.queue.shift() as Queued;
      const epoch = this.epoch;
      const isStale = () => this.disposed || this.cancelled || this.epoch !== epoch || !owner.current();
      this.inFlight.set(owner, (this.inFlight.get(owner) ?? 0) + 1);
      this.finishPending.add(owner);
      let work: Promise<void>;
      try {
        work = this.o.handle(chunk, owner, isStale);
      } catch (error) {
        work = Promise.reject(error);
      }
      work.catch((error: unknown) => this.o.log(LOG.chunkHandlerThrew, error)).finally(() => this.ended(owner));
    }
  }

  private ended(owner: RecordingOwner): void {
    const left = (this.inFlight.get(owner) ?? 1) - 1;
    if (left > 0) this.inFlight.set(owner, left);
    else this.inFlight.delete(owner);
    this.pump();
    if (!this.isBusy(owner) && this.finishPending.delete(owner) && !this.disposed) this.o.onOwnerIdle(owner);
    this.settleWaiters();
  }

  private settleWaiters(): void {
    for (const waiter of [...this.waiters]) {
      if (this.isBusy(waiter.owner)) continue;
      this.waiters = this.waiters.filter((w) => w !== waiter);
      this.o.clock.clearTimeout(waiter.timer);
      waiter.resolve();
    }
  }
}
