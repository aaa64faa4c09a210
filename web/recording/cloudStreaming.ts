import type { Capture, Clock, Log, Random } from "./clock";
import { sleepUnlessStale } from "./clock";
import { ChunkQueue, CHUNK_DRAIN_LIMIT_MS } from "./chunkQueue";
import { assignDiarizedSpeakers } from "../cloud/speakerMap";
import { handleCloudChunk, type TranscribeChunk } from "./chunkRetry";
import { insertChunkSegment, readCloudChunk } from "./chunkSegments";
import { LOG } from "./recordingTexts";
import type { RecordingOwner, RecordingOwners } from "./recordingOwners";

export interface CloudStreamingSurroundings {
  owners: RecordingOwners;
  isRecording: () => boolean;
  getToken: () => string | null | undefined;
  transcribe: TranscribeChunk;
  // The owner's list changed: the store mirrors it when that recording is the one shown.
  showSegments: (owner: RecordingOwner) => void;
  setProcessing: (value: boolean) => void;
  // Writes the owner's list into its row, once it has one (`ownerRowWriter`).
  persist: (owner: RecordingOwner) => Promise<void>;
  // The failure notice, once for a run of failures.
  reportFailure: (message: string) => void;
  capture: Capture;
  log: Log;
  clock: Clock;
  random?: Random;
}

// Cloud chunk streaming: each chunk is transcribed under the recording it arrived for, and its
// text goes into that recording's own list and, once its chunks are done, into its library row.
export class CloudStreaming {
  private readonly queue: ChunkQueue;

  constructor(private readonly s: CloudStreamingSurroundings) {
    this.queue = new ChunkQueue({
      clock: s.clock,
      log: s.log,
      handle: (chunk, owner, isStale) =>
        handleCloudChunk(chunk, {
          getToken: s.getToken,
          transcribe: s.transcribe,
          isStale,
          sleep: (ms) => sleepUnlessStale(s.clock, ms, isStale),
          apply: (segment) => {
            const list = insertChunkSegment(owner.segments, segment);
            if (!list) return;
            owner.segments = owner.separation ? assignDiarizedSpeakers(list, owner.separation) : list;
            s.showSegments(owner);
            // Once the recording has its row, every answered chunk is in it at once.
            if (owner.recordingId !== null) void s.persist(owner);
          },
          capture: s.capture,
          onSuccess: () => this.queue.noteSuccess(),
          onFailure: (message) => {
            s.log(LOG.chunkFailed, message);
            if (this.queue.noteFailure()) s.reportFailure(message);
          },
          log: s.log,
          clock: s.clock,
          ...(s.random ? { random: s.random } : {}),
        }),
      onOwnerIdle: (owner) => {
        if (owner.running) return;
        void s.persist(owner).finally(() => {
          if (!s.isRecording()) s.setProcessing(false);
        });
      },
    });
  }

  // A "cloud-chunk-ready" event: the chunk belongs to the latest recording whose start has
  // answered (the last speech of a stopped recording may come while the next one starts).
  onChunk(payload: unknown): void {
    if (this.queue.isCancelled) return;
    const chunk = readCloudChunk(payload);
    const owner = this.s.owners.speaking();
    if (!chunk || !owner?.current()) return;
    if (this.queue.add(chunk, owner) && !this.s.isRecording()) this.s.setProcessing(true);
  }

  // At a recording start; chunks of a stopped recording go on into its own list.
  reset(): void {
    this.queue.reset();
  }

  cancel(): void {
    this.queue.cancel();
    this.s.setProcessing(false);
  }

  dispose(): void {
    this.queue.dispose();
  }

  waitFor(owner: RecordingOwner, limitMs = CHUNK_DRAIN_LIMIT_MS): Promise<void> {
    return this.queue.waitFor(owner, limitMs);
  }

  isBusy(owner?: RecordingOwner): boolean {
    return this.queue.isBusy(owner);
  }
}
